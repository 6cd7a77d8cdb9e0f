#include "platform/SingleInstance.h"
#include "platform/UrlRouter.h"
#include "services/StripeService.h"
#include "support/Await.h"
#include "support/ScriptedBrowser.h"
#include "support/StandinBackendFixture.h"

#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// The program started with the callback address, as the desktop starts it:
// it finds the running instance and hands the address over. Its exit code
// (-2 for a crash) lands in exitCode.
void launchProgram(QObject *owner, const QUrl &callback, const std::shared_ptr<int> &exitCode)
{
    auto *program = new QProcess(owner);
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(program, &QProcess::finished, owner,
                     [exitCode, program](int code, QProcess::ExitStatus status) {
                         *exitCode = status == QProcess::NormalExit ? code : -2;
                         program->deleteLater();
                     });
    // A program that did not find the running instance would stay: end it.
    QTimer::singleShot(15000, program, [program] { program->kill(); });
    program->start(QStringLiteral(TESSARWIND_BINARY_DIR "/src/tessarwind"), {callback.toString()});
}

} // namespace

// The card set-up from the payment function to the callback, with the
// stand-in's page, a scripted browser, and the callback handed to this
// (running) instance by a second process.
class TestCardSetup : public QObject, private StandinBackendFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pageEndsOnItsLink_data();
    void pageEndsOnItsLink();
};

void TestCardSetup::init()
{
    QVERIFY(startBackend());
}

void TestCardSetup::cleanup()
{
    stopBackend();
}

void TestCardSetup::pageEndsOnItsLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("callback");
    QTest::addColumn<bool>("saved");
    QTest::addRow("save") << "save" << "tessarwind://stripe/setup-success" << true;
    QTest::addRow("cancel") << "cancel" << "tessarwind://stripe/setup-cancel" << false;
}

void TestCardSetup::pageEndsOnItsLink()
{
    QFETCH(QString, link);
    QFETCH(QString, callback);
    QFETCH(bool, saved);

    m_standin->service("POST", "users", QJsonObject {{"email", "card@example.com"}, {"password", "secret-password"}});
    const auto session = awaitValue(m_backend->client().signInWithPassword("card@example.com", "secret-password"));
    QVERIFY(session.ok());
    const QString userId = session.value().user.id;

    // This process is the running instance; the program started by the
    // browser finds it through HOME (the same temporary folder).
    SingleInstance instance;
    QCOMPARE(instance.claim(), SingleInstance::Claim::Primary);
    UrlRouter router;
    QList<QUrl> elsewhere;
    router.setFallbackHandler([&](const QUrl &url) { elsewhere.append(url); });
    connect(&instance, &SingleInstance::urlReceived, &router, &UrlRouter::route);

    const auto programExitCode = std::make_shared<int>(-1);
    ScriptedBrowser browser(link, [this, programExitCode](const QUrl &callback) {
        launchProgram(this, callback, programExitCode);
    });
    StripeService stripe(m_backend.get());
    stripe.setUrlOpener(&browser);
    stripe.setRouter(&router);

    const auto result = awaitValue(stripe.setupPaymentMethod(userId), 30000);
    QVERIFY2(browser.failure.isEmpty(), qPrintable(browser.failure));
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
    QCOMPARE(result.value(), saved);
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY(browser.opened.first().path().startsWith("/checkout/setup/"));
    QCOMPARE(browser.redirectedTo, QUrl(callback));
    QTRY_COMPARE_WITH_TIMEOUT(*programExitCode, 0, 15000); // handed over, then left
    QVERIFY(elsewhere.isEmpty());

    const auto card = awaitValue(m_backend->getPaymentMethod());
    QVERIFY(card.ok());
    QCOMPARE(card.value().has_value(), saved);
    if (saved)
        QCOMPARE(card.value()->last4, QStringLiteral("4242"));
}

QTEST_GUILESS_MAIN(TestCardSetup)
#include "tst_cardsetup.moc"
