// Blocking while another program holds the local proxy's port: the system's
// settings are left alone, the window and a notification say why, and the
// start is tried again until the proxy listens and blocking starts.
#include "app/AppState.h"
#include "app/BlockingServiceControl.h"
#include "app/TessarwindApp.h"
#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "ui/UiContext.h"
#include "ui/main/BlockingNoticeModel.h"
#include "ui/main/BlocklistSelection.h"
#include "ui/main/FocusSessionForm.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

const QString kWifi = QStringLiteral("Wi-Fi");

// The program, built as at launch with its proxy on a port another program
// already listens on.
struct Program
{
    QTcpServer other;
    quint16 port = 0;
    AppFixture f;

    Program()
    {
        Clock::setNow(QDateTime::currentDateTime());
        if (!other.listen(QHostAddress::LocalHost, 0))
            qFatal("no free port to hold");
        port = other.serverPort();
        f.setProxyPort(port);
        f.startApp();
        UiContext::setApp(&f.app());
    }
    ~Program()
    {
        UiContext::setApp(nullptr);
        Clock::reset();
    }

    // A plain session started from its screen.
    bool startSession()
    {
        FocusSessionForm form;
        form.blocklists()->toggle(QStringLiteral("Games"));
        return form.start();
    }

    // The notifications about blocking, as "title|body".
    QStringList blockingNotifications() const
    {
        return f.notifications().filter(QRegularExpression(QStringLiteral("^Blocking could not start\\|")));
    }

    QString expectedMessage() const
    {
        return QStringLiteral("Tessarwind could not listen on port %1: Address already in use. Sites are "
                              "not blocked until it can; it keeps trying.")
            .arg(port);
    }
};

} // namespace

class TestBlockingNotice : public QObject
{
    Q_OBJECT

private slots:
    void aHeldPortLeavesTheSettingsAndIsSaidUntilBlockingStarts_data();
    void aHeldPortLeavesTheSettingsAndIsSaidUntilBlockingStarts();
    void anEndedSessionTakesTheNoticeAway();
};

void TestBlockingNotice::aHeldPortLeavesTheSettingsAndIsSaidUntilBlockingStarts_data()
{
    QTest::addColumn<bool>("retriedOnTheTimer");
    QTest::addRow("tried again on the timer") << true;
    QTest::addRow("tried again at the next session start") << false;
}

void TestBlockingNotice::aHeldPortLeavesTheSettingsAndIsSaidUntilBlockingStarts()
{
    QFETCH(bool, retriedOnTheTimer);
    Program p;
    // Without a timer the next try is the session start's.
    p.f.app().blockingControl().setRetryInterval(retriedOnTheTimer ? 50 : 24 * 3600 * 1000);
    const StandinTools::Proxy usersOwn = p.f.tools().webProxy(kWifi);
    BlockingNoticeModel notice(p.f.app().blockingNotice());
    QSignalSpy changed(&notice, &BlockingNoticeModel::changed);
    QVERIFY(!p.f.proxy().isListening());
    QVERIFY(!notice.shown()); // nothing wants blocking yet

    QVERIFY(p.startSession());
    p.f.app().blocking().waitUntilIdle();
    QCoreApplication::processEvents(); // what the service publishes
    QVERIFY(!p.f.app().blocking().isBlocking());
    QCOMPARE(p.f.tools().webProxy(kWifi), usersOwn);
    QCOMPARE(p.f.tools().secureWebProxy(kWifi), usersOwn);
    QVERIFY(notice.shown());
    QCOMPARE(notice.title(), "Blocking could not start");
    QCOMPARE(notice.message(), p.expectedMessage());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(p.blockingNotifications(), QStringList {"Blocking could not start|" + p.expectedMessage()});

    p.other.close();
    if (!retriedOnTheTimer) {
        QVERIFY(p.startSession());
        QVERIFY(p.f.proxy().isListening());
    }
    QTRY_VERIFY_WITH_TIMEOUT(p.f.app().blocking().isBlocking(), 20000);
    const StandinTools::Proxy local {true, QStringLiteral("127.0.0.1"), p.port};
    QCOMPARE(p.f.tools().webProxy(kWifi), local);
    QCOMPARE(p.f.tools().secureWebProxy(kWifi), local);
    QCOMPARE(p.f.proxy().port(), p.port);
    QVERIFY(!notice.shown());
    QCOMPARE(notice.message(), QString());
    // Said once, however often it was tried.
    QCOMPARE(p.blockingNotifications().size(), 1);
}

void TestBlockingNotice::anEndedSessionTakesTheNoticeAway()
{
    Program p;
    BlockingNoticeModel notice(p.f.app().blockingNotice());
    QVERIFY(p.startSession());
    QVERIFY(notice.shown());

    const QString id = p.f.app().sessions().activeSessions().first().id;
    QVERIFY(p.f.app().appState().endFocusSession(id));
    QVERIFY(!notice.shown());
    QVERIFY(!p.f.app().blocking().isBlocking());
}

QTEST_MAIN(TestBlockingNotice)
#include "tst_blockingnotice.moc"
