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

// The desktop's way of handing an address to the program: starting the
// tessarwind binary with it. Answers the exit code once it has left (-2 for
// a crash), or -1 while it runs.
class ProgramLauncher final : public QObject
{
public:
    void launch(const QUrl &callback)
    {
        auto *program = new QProcess(this);
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        connect(
            program, &QProcess::finished, this, [this, program](int exitCode, QProcess::ExitStatus status) {
                exitCodeSeen = status == QProcess::NormalExit ? exitCode : -2;
                program->deleteLater();
            });
        // A program that did not find the running instance would stay: end it.
        QTimer::singleShot(15000, program, [program] { program->kill(); });
        program->start(QStringLiteral(TESSARWIND_BINARY_DIR "/src/tessarwind"), {callback.toString()});
    }

    int exitCodeSeen = -1;
};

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
    QTest::addRow("save") << "save"
                          << "tessarwind://stripe/setup-success" << true;
    QTest::addRow("cancel") << "cancel"
                            << "tessarwind://stripe/setup-cancel" << false;
}

void TestCardSetup::pageEndsOnItsLink()
{
    QFETCH(QString, link);
    QFETCH(QString, callback);
    QFETCH(bool, saved);

    m_standin->service(
        "POST", "users", QJsonObject {{"email", "card@example.com"}, {"password", "secret-password"}});
    const auto session
        = awaitValue(m_backend->client().signInWithPassword("card@example.com", "secret-password"));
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

    ProgramLauncher launcher;
    ScriptedBrowser browser(link, [&launcher](const QUrl &callback) { launcher.launch(callback); });
    StripeService stripe(*m_backend, router, browser);

    const auto result = awaitValue(stripe.setupPaymentMethod(userId), 30000);
    QVERIFY2(browser.failure.isEmpty(), qPrintable(browser.failure));
    QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
    QCOMPARE(result.value(), saved);
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY(browser.opened.first().path().startsWith("/checkout/setup/"));
    QCOMPARE(browser.redirectedTo, QUrl(callback));
    QTRY_COMPARE_WITH_TIMEOUT(launcher.exitCodeSeen, 0, 15000); // handed over, then left
    QVERIFY(elsewhere.isEmpty());

    const auto card = awaitValue(m_backend->getPaymentMethod());
    QVERIFY(card.ok());
    QCOMPARE(card.value().has_value(), saved);
    if (saved)
        QCOMPARE(card.value()->last4, QStringLiteral("4242"));
}

QTEST_GUILESS_MAIN(TestCardSetup)
#include "tst_cardsetup.moc"
