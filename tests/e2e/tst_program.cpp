// The real program, started as a user starts it (offscreen, in a temporary
// home, with the stand-in networksetup): a stored session turns blocking on
// through the local proxy; a polite kill puts the user's own proxy settings
// back; after kill -9 the next launch puts them back and ends the session.

#include "model/StorageService.h"
#include "platform/UserDefaults.h"
#include "support/RawClient.h"
#include "support/StandinTools.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"
#include "support/WholeProgram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

const QString kWifi = QStringLiteral("Wi-Fi");
const StandinTools::Proxy kUsersProxy {true, "10.0.0.1", 3128};
const StandinTools::Proxy kLocalProxy {true, "127.0.0.1", 19384};

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void storedSessionBlocksAndAKillRestoresTheSettings();
    void aHardKillIsRepairedAtTheNextLaunch();

private:
    void seedRunningSession();
    void start();
    bool waitForBlocking();
    QList<SessionHistoryRecord> history() const;
    QList<FocusSession> storedSessions() const;

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<StandinTools> m_tools;
    std::unique_ptr<QProcess> m_program;
    QString m_historyId;
};

void TestProgram::init()
{
    m_home = std::make_unique<TempHome>();
    TestDefaults::reset();
    m_tools = std::make_unique<StandinTools>(m_home->path());
    m_tools->setServices({kWifi});
    m_tools->setWebProxy(kWifi, kUsersProxy);
    m_tools->setSecureWebProxy(kWifi, kUsersProxy);
}

void TestProgram::cleanup()
{
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished();
    }
    m_program.reset();
    m_tools.reset();
    TestDefaults::reset();
    m_home.reset();
}

void TestProgram::seedRunningSession()
{
    m_historyId = ::seedRunningSession();
}

void TestProgram::start()
{
    m_program = startWholeProgram(m_home->path());
    QVERIFY(m_program);
}

bool TestProgram::waitForBlocking()
{
    return QTest::qWaitFor(
        [this] {
            return m_tools->webProxy(kWifi) == kLocalProxy && m_tools->secureWebProxy(kWifi) == kLocalProxy;
        },
        60000);
}

QList<SessionHistoryRecord> TestProgram::history() const
{
    TestDefaults::reset();
    return StorageService(TestDefaults::standard())
        .loadSessionHistory()
        .value_or(QList<SessionHistoryRecord>());
}

QList<FocusSession> TestProgram::storedSessions() const
{
    TestDefaults::reset();
    return StorageService(TestDefaults::standard()).loadActiveSessions().value_or(QList<FocusSession>());
}

void TestProgram::storedSessionBlocksAndAKillRestoresTheSettings()
{
    seedRunningSession();
    start();
    QVERIFY(waitForBlocking());
    QVERIFY(QTest::qWaitFor([this] { return QFile::exists(m_home->filePath(".tessarwind/.dirty")); }, 30000));

    // The program's own proxy refuses a host of the session's blocklist.
    RawClient client(19384);
    QVERIFY(client.isConnected());
    client.send("GET http://www.facebook.com/ HTTP/1.1\r\nHost: www.facebook.com\r\n\r\n");
    const QByteArray reply = client.readAll();
    QVERIFY2(reply.startsWith("HTTP/1.1 302"), reply.constData());
    QVERIFY(reply.contains("/blocked"));

    // Log-out or shut-down: a confirmed quit without a question.
    ::kill(pid_t(m_program->processId()), SIGTERM);
    QVERIFY(m_program->waitForFinished(60000));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    QCOMPARE(m_tools->webProxy(kWifi), kUsersProxy);
    QCOMPARE(m_tools->secureWebProxy(kWifi), kUsersProxy);
    QVERIFY(!QFile::exists(m_home->filePath(".tessarwind/.dirty")));
    QVERIFY(storedSessions().isEmpty());
    QCOMPARE(history().first().status, QStringLiteral("quit_early"));
}

void TestProgram::aHardKillIsRepairedAtTheNextLaunch()
{
    seedRunningSession();
    start();
    QVERIFY(waitForBlocking());
    QVERIFY(QTest::qWaitFor([this] { return QFile::exists(m_home->filePath(".tessarwind/.dirty")); }, 30000));
    m_program->kill(); // SIGKILL: no clean-up at all
    QVERIFY(m_program->waitForFinished());
    QCOMPARE(m_tools->webProxy(kWifi), kLocalProxy);

    start();
    // The recovery ends the session; the launch clean-up puts the user's
    // own settings back and removes the flag.
    QVERIFY(QTest::qWaitFor(
        [this] {
            return m_tools->webProxy(kWifi) == kUsersProxy && m_tools->secureWebProxy(kWifi) == kUsersProxy;
        },
        60000));
    QVERIFY(
        QTest::qWaitFor([this] { return !QFile::exists(m_home->filePath(".tessarwind/.dirty")); }, 30000));
    QVERIFY(QTest::qWaitFor([this] { return storedSessions().isEmpty(); }, 30000));
    QCOMPARE(history().first().status, QStringLiteral("quit_early"));

    ::kill(pid_t(m_program->processId()), SIGTERM);
    QVERIFY(m_program->waitForFinished(60000));
    QCOMPARE(m_program->exitCode(), 0);
    QCOMPARE(m_tools->webProxy(kWifi), kUsersProxy);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
