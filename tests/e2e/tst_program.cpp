// The real program, started as a user starts it (offscreen, in a temporary
// home, with the stand-in networksetup): a stored session turns blocking on
// through the local proxy; a polite kill puts the user's own proxy settings
// back; after kill -9 the next launch puts them back and ends the session. A
// quit signal that comes while the program is still being made, its libraries'
// initialisers included, waits for its handler. A quit or a kill while a token
// refresh is on its way keeps the device signed in at the next launch. With
// another program on the proxy's port the settings stay the user's own until
// the port is free.

#include "model/StorageService.h"
#include "platform/BackendClient.h"
#include "platform/UserDefaults.h"
#include "services/UserDefaultsAuthStorage.h"
#include "support/BackendStandin.h"
#include "support/RawClient.h"
#include "support/StandinTools.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"
#include "support/WholeProgram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {

const QString kWifi = QStringLiteral("Wi-Fi");
const StandinTools::Proxy kUsersProxy {true, "10.0.0.1", 3128};
const StandinTools::Proxy kLocalProxy {true, "127.0.0.1", 19384};

// Waits until the program is inside main(), making its application object:
// the window system's plugin is loaded then, well before the quit signals'
// handlers are installed. Looks without pause, so as not to miss that time.
bool waitUntilMakingTheApplication(qint64 pid)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
        if (!maps.open(QIODevice::ReadOnly))
            return false; // it ended
        if (maps.readAll().contains("/libqoffscreen.so"))
            return true;
    }
    return false;
}

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void storedSessionBlocksAndAKillRestoresTheSettings();
    void aHardKillIsRepairedAtTheNextLaunch();
    void aQuitSignalAtLaunchWaitsForItsHandler_data();
    void aQuitSignalAtLaunchWaitsForItsHandler();
    void aHeldPortIsTriedAgainUntilBlockingStarts();
    void anEndDuringATokenRefreshKeepsTheDeviceSignedIn_data();
    void anEndDuringATokenRefreshKeepsTheDeviceSignedIn();

private:
    void seedRunningSession();
    // A run with a session blocking, killed with no clean-up at all.
    void killWhileBlocking();
    void start(const QString &backendUrl = QString());
    bool waitForBlocking();
    std::optional<QJsonObject> storedAuthSession() const;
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

void TestProgram::start(const QString &backendUrl)
{
    m_program = startWholeProgram(m_home->path(), buildTreeProgram(), backendUrl);
    QVERIFY(m_program);
}

std::optional<QJsonObject> TestProgram::storedAuthSession() const
{
    TestDefaults::reset();
    UserDefaultsAuthStorage store(TestDefaults::standard(), UserDefaultsAuthStorage::Backing::File);
    const auto bytes = store.retrieve(BackendClient::kSessionKey);
    if (!bytes)
        return std::nullopt;
    return QJsonDocument::fromJson(*bytes).object();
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

void TestProgram::killWhileBlocking()
{
    seedRunningSession();
    start();
    QVERIFY(waitForBlocking());
    QVERIFY(QTest::qWaitFor([this] { return QFile::exists(m_home->filePath(".tessarwind/.dirty")); }, 30000));
    m_program->kill(); // SIGKILL: no clean-up at all
    QVERIFY(m_program->waitForFinished());
    QCOMPARE(m_tools->webProxy(kWifi), kLocalProxy);
}

void TestProgram::aHardKillIsRepairedAtTheNextLaunch()
{
    killWhileBlocking();
    if (QTest::currentTestFailed())
        return;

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

void TestProgram::aQuitSignalAtLaunchWaitsForItsHandler_data()
{
    QTest::addColumn<int>("signal");
    // Sent while the libraries are initialised, before main(); else while
    // the application object is made.
    QTest::addColumn<bool>("atLoad");
    QTest::addRow("SIGTERM") << int(SIGTERM) << false;
    QTest::addRow("SIGINT") << int(SIGINT) << false;
    QTest::addRow("SIGHUP") << int(SIGHUP) << false;
    QTest::addRow("SIGTERM at load") << int(SIGTERM) << true;
    QTest::addRow("SIGINT at load") << int(SIGINT) << true;
    QTest::addRow("SIGHUP at load") << int(SIGHUP) << true;
}

// Log-out or shut-down as the program starts after a hard kill: the signal
// is a quit, taken once the program can quit, and the last run's settings
// are put back first.
void TestProgram::aQuitSignalAtLaunchWaitsForItsHandler()
{
    QFETCH(int, signal);
    QFETCH(bool, atLoad);
    killWhileBlocking();
    if (QTest::currentTestFailed())
        return;

    if (atLoad) {
        // A library loaded ahead of the program's own sends the signal from
        // its initialiser (the program's children are started without it).
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        const QByteArray preload = qgetenv("LD_PRELOAD");
        const auto restore = qScopeGuard([&asan, &preload] {
            const auto put = [](const char *name, const QByteArray &value) {
                if (value.isNull())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            };
            put("LD_PRELOAD", preload);
            put("ASAN_OPTIONS", asan);
            qunsetenv("TESSARWIND_RAISE_AT_LOAD");
        });
        qputenv("LD_PRELOAD", TESSARWIND_RAISEATLOAD);
        qputenv("TESSARWIND_RAISE_AT_LOAD", QByteArray::number(signal));
        // An instrumented program otherwise insists on its runtime first.
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
        start();
    } else {
        start();
        QVERIFY(waitUntilMakingTheApplication(m_program->processId()));
        ::kill(pid_t(m_program->processId()), signal);
    }
    QVERIFY(m_program->waitForFinished(60000));
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    QCOMPARE(m_tools->webProxy(kWifi), kUsersProxy);
    QCOMPARE(m_tools->secureWebProxy(kWifi), kUsersProxy);
    QVERIFY(!QFile::exists(m_home->filePath(".tessarwind/.dirty")));
    QVERIFY(storedSessions().isEmpty());
    QCOMPARE(history().first().status, QStringLiteral("quit_early"));
}

void TestProgram::aHeldPortIsTriedAgainUntilBlockingStarts()
{
    QTcpServer other;
    QVERIFY2(other.listen(QHostAddress::LocalHost, 19384), qPrintable(other.errorString()));
    seedRunningSession();
    start();
    const auto heldBack = [this] {
        QFile log(m_home->filePath(".tessarwind/proxy.log"));
        return log.open(QIODevice::ReadOnly)
            && log.readAll().contains("Proxy settings left as they are: the local proxy is not listening");
    };
    QVERIFY(QTest::qWaitFor([&] { return heldBack() || m_tools->webProxy(kWifi) == kLocalProxy; }, 60000));
    QCOMPARE(m_tools->webProxy(kWifi), kUsersProxy);
    QCOMPARE(m_tools->secureWebProxy(kWifi), kUsersProxy);

    // The program tries the port again on its own and blocks once it is free.
    other.close();
    QVERIFY(waitForBlocking());
    RawClient client(19384);
    client.send("GET http://www.facebook.com/ HTTP/1.1\r\nHost: www.facebook.com\r\n\r\n");
    QVERIFY(client.readAll().startsWith("HTTP/1.1 302"));

    ::kill(pid_t(m_program->processId()), SIGTERM);
    QVERIFY(m_program->waitForFinished(60000));
    QCOMPARE(m_tools->webProxy(kWifi), kUsersProxy);
}

void TestProgram::anEndDuringATokenRefreshKeepsTheDeviceSignedIn_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("standinOptions");

    // With reuse refused at once, only the quit's wait for the answer keeps
    // the device signed in.
    QTest::addRow("SIGTERM") << int(SIGTERM) << QStringList {"--refresh-token-reuse-interval", "0"};
    // Nothing waits for anything: the next launch sends the used token again,
    // within the backend's reuse interval (longer here than the hosted 10 s,
    // so a slow start-up on a busy machine stays within it).
    QTest::addRow("SIGKILL") << int(SIGKILL) << QStringList {"--refresh-token-reuse-interval", "60"};
}

void TestProgram::anEndDuringATokenRefreshKeepsTheDeviceSignedIn()
{
    QFETCH(int, signal);
    QFETCH(QStringList, standinOptions);
    BackendStandin standin(standinOptions);
    QVERIFY(standin.start());

    // A signed-in device whose access token expired while the program was
    // not running: its launch refreshes the session first.
    QJsonObject session = standin.signUpAndIn(QStringLiteral("refresh@example.com")).toObject();
    QVERIFY(session.contains("refresh_token"));
    const QString firstRefreshToken = session.value("refresh_token").toString();
    session.insert("expires_at", double(QDateTime::currentSecsSinceEpoch() - 600));
    {
        TestDefaults::reset();
        UserDefaultsAuthStorage store(TestDefaults::standard(), UserDefaultsAuthStorage::Backing::File);
        store.store(BackendClient::kSessionKey, QJsonDocument(session).toJson(QJsonDocument::Compact));
        TestDefaults::standard().setBool(StorageService::Keys::isAuthenticated, true);
        TestDefaults::reset();
    }
    // The backend takes the refresh at once; its answer is on its way for 3 s.
    const auto fault = standin.service("POST", "faults",
        QJsonObject {{"method", "POST"}, {"path", "/auth/v1/token"}, {"hold_reply", true}, {"delay_ms", 3000},
            {"times", 1}});
    QVERIFY2(fault.status / 100 == 2, fault.body.constData());

    const auto refreshes = [&standin] {
        QJsonArray found;
        const QJsonArray log = standin.service("GET", "requests").json()["requests"].toArray();
        for (const QJsonValue &entry : log) {
            if (entry["path"].toString() == QLatin1String("/auth/v1/token")
                && entry["query"].toString() == QLatin1String("grant_type=refresh_token"))
                found.append(entry);
        }
        return found;
    };
    start(standin.baseUrl());
    QVERIFY(QTest::qWaitFor([&] { return !refreshes().isEmpty(); }, 60000));
    ::kill(pid_t(m_program->processId()), signal);
    QVERIFY(m_program->waitForFinished(60000));

    QCOMPARE(standin.service("DELETE", "requests").status / 100, 2);
    start(standin.baseUrl());
    // Signed in: the launch's synchronisation reads the user's own rows.
    // Signed out: the stored session is gone.
    const auto userRead = [&] {
        for (const QJsonValue &entry : standin.service("GET", "requests").json()["requests"].toArray()) {
            if (entry["path"].toString().startsWith("/rest/v1/")
                && entry["caller"].toString().startsWith("user:") && entry["status"].toInt() == 200)
                return true;
        }
        return false;
    };
    QVERIFY(QTest::qWaitFor([&] { return userRead() || !storedAuthSession(); }, 60000));
    const auto stored = storedAuthSession();
    QVERIFY2(stored, "the next launch signed the device out");
    QVERIFY(userRead());
    QVERIFY(stored->value("refresh_token").toString() != firstRefreshToken);
    for (const QJsonValue &entry : refreshes())
        QCOMPARE(entry["status"].toInt(), 200);

    ::kill(pid_t(m_program->processId()), SIGTERM);
    QVERIFY(m_program->waitForFinished(60000));
    QVERIFY(storedAuthSession());
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
