// The desktop notification centre over D-Bus, and what counts as the
// program's bundle identifier on Linux.

#include "platform/Bundle.h"
#include "platform/DBusNotificationCenter.h"
#include "support/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// Stands for the desktop's notification service on a private bus.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One call to Notify as the fake server recorded it; the app icon and the actions arguments
    // are not kept.
    struct Received
    {
        QString appName;
        uint replacesId;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout;
    };
    // Appended in call order by Notify, so the first entry is the first notification the client
    // sent.
    QList<Received> received;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("sound")}; }
    QString GetServerInformation(QString &, QString &, QString &) { return {}; }
    // Exported as a D-Bus method through ExportAllSlots; the returned id is the count of
    // notifications so far, so the first call answers 1 and the second 2, keeping every id
    // distinct and non-zero.
    uint Notify(const QString &appName, uint replacesId, const QString &, const QString &summary,
        const QString &body, const QStringList &, const QVariantMap &hints, int timeout)
    {
        received.append({appName, replacesId, summary, body, hints, timeout});
        return uint(received.size());
    }
};

class TestNotificationCenter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void bundleIdentifierNeedsAnInstalledDesktopEntry_data();
    void bundleIdentifierNeedsAnInstalledDesktopEntry();
    void postsThroughTheNotificationService();
    void noNotificationServiceOnTheBus();
    void noBusAtAll();

private:
    // The dbus-daemon child process that serves the private bus; it is started once in
    // initTestCase and killed in cleanupTestCase, so every test in the class shares one bus.
    QProcess m_bus;
    // Bus address printed by the daemon; each test opens its own named connection to it.
    QString m_address;
};

void TestNotificationCenter::initTestCase()
{
    // QSKIP in initTestCase skips the whole class, not only this function.
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    // A private session bus, so the test never talks to the desktop's.
    m_bus.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    // --print-address=1 makes the daemon write its address to file descriptor 1, its stdout, which
    // QProcess reads. --nofork keeps it as this process's child so it can be killed later.
    QVERIFY(m_bus.waitForStarted());
    // QTRY_VERIFY processes events while it polls, until a whole line has arrived or the default
    // timeout runs out.
    QTRY_VERIFY(m_bus.canReadLine());
    // trimmed() drops the line's trailing newline so the address can be passed straight to
    // connectToBus.
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
}

void TestNotificationCenter::cleanupTestCase()
{
    // The daemon never exits by itself; waitForFinished reaps it so QProcess is not destroyed
    // while its child still runs.
    m_bus.kill();
    m_bus.waitForFinished();
}

void TestNotificationCenter::bundleIdentifierNeedsAnInstalledDesktopEntry_data()
{
    QTest::addColumn<QString>("entryFolder"); // relative to the temporary home; empty: none
    QTest::addColumn<QString>("expected");
    QTest::addRow("bare executable") << QString() << QString();
    QTest::addRow("installed for the user") << ".local/share/applications"
                                            << "com.tessarwind.Tessarwind";
    QTest::addRow("installed system-wide") << "system/applications"
                                           << "com.tessarwind.Tessarwind";
    // "wrong-name" is not a folder but a marker: that row writes a desktop file with another
    // program's name into the per-user folder.
    QTest::addRow("entry of another program") << "wrong-name" << QString();
}

void TestNotificationCenter::bundleIdentifierNeedsAnInstalledDesktopEntry()
{
    QFETCH(QString, entryFolder);
    QFETCH(QString, expected);
    TempHome home;
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray oldDataDirs = qgetenv("XDG_DATA_DIRS");
    // With XDG_DATA_HOME unset, the lookup uses the default .local/share under the home directory,
    // which is where the "installed for the user" row puts its entry.
    qunsetenv("XDG_DATA_HOME");
    // Points the system data folders only at home/system, so only entries this test writes are
    // found. For example, the "installed system-wide" row writes
    // system/applications/com.tessarwind.Tessarwind.desktop.
    qputenv("XDG_DATA_DIRS", home.filePath("system").toUtf8());

    if (entryFolder == QLatin1String("wrong-name")) {
        QDir().mkpath(home.filePath(".local/share/applications"));
        QFile other(home.filePath(".local/share/applications/org.example.Other.desktop"));
        // Opening write-only creates the file empty; only its name matters here.
        QVERIFY(other.open(QIODevice::WriteOnly));
    } else if (!entryFolder.isEmpty()) {
        QDir().mkpath(home.filePath(entryFolder));
        QFile entry(home.filePath(entryFolder + "/com.tessarwind.Tessarwind.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Tessarwind\nExec=tessarwind %u\n");
    }
    // Read before the environment is restored, because the identifier depends on the XDG folders
    // set above.
    const QString identifier = Bundle::identifier();

    // qgetenv cannot tell unset from empty, so an empty saved value is restored as unset.
    qputenv("XDG_DATA_HOME", oldDataHome);
    if (oldDataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_DIRS", oldDataDirs);
    if (oldDataDirs.isEmpty())
        qunsetenv("XDG_DATA_DIRS");
    // Compared only after restoring, because a failing QCOMPARE returns from the function and
    // would otherwise leave the changed variables in place.
    QCOMPARE(identifier, expected);
}

void TestNotificationCenter::postsThroughTheNotificationService()
{
    // Server and client use separate named connections, so the Notify call really crosses the bus.
    QDBusConnection server = QDBusConnection::connectToBus(m_address, QStringLiteral("server"));
    QVERIFY(server.isConnected());
    FakeNotificationServer fake;
    // The fake is exported at the same path and under the same service name the center will call.
    QVERIFY(
        server.registerObject(DBusNotificationCenter::objectPath(), &fake, QDBusConnection::ExportAllSlots));
    QVERIFY(server.registerService(DBusNotificationCenter::serviceName()));

    QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
    DBusNotificationCenter center(client);

    bool answered = false, granted = false;
    // Starts non-empty so the later isEmpty check shows the callback really cleared it.
    QString error = QStringLiteral("unset");
    center.requestAuthorization([&](bool isGranted, const QString &why) {
        answered = true;
        granted = isGranted;
        error = why;
    });
    // The answer comes back over the bus, so it arrives asynchronously and must be polled for.
    QTRY_VERIFY(answered);
    QVERIFY(granted);
    QVERIFY(error.isEmpty());

    bool delivered = false;
    center.add({QStringLiteral("session-started-ABC"), QStringLiteral("Focus Session Started"),
                   QStringLiteral("Your 25-minute focus session has begun. Stay focused!")},
        [&](const QString &why) {
            delivered = true;
            error = why;
        });
    QTRY_VERIFY(delivered);
    QVERIFY(error.isEmpty());
    QCOMPARE(fake.received.size(), 1);
    const FakeNotificationServer::Received &got = fake.received.first();
    QCOMPARE(got.summary, QStringLiteral("Focus Session Started"));
    QCOMPARE(got.body, QStringLiteral("Your 25-minute focus session has begun. Stay focused!"));
    // A replaces id of 0 asks for a new notification, and a timeout of -1 leaves the display time
    // to the server, as the freedesktop notification spec defines.
    QCOMPARE(got.replacesId, 0u);
    QCOMPARE(got.timeout, -1);
    QCOMPARE(got.hints.value("desktop-entry").toString(), QStringLiteral("com.tessarwind.Tessarwind"));
    QCOMPARE(got.hints.value("x-tessarwind-identifier").toString(), QStringLiteral("session-started-ABC"));
    QVERIFY(!got.hints.value("sound-name").toString().isEmpty());

    // Connections are removed by name, so later tests can open fresh ones with their own names.
    server.unregisterService(DBusNotificationCenter::serviceName());
    server.unregisterObject(DBusNotificationCenter::objectPath());
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

void TestNotificationCenter::noNotificationServiceOnTheBus()
{
    // Nothing owns the notification service name on this connection's bus, so calls to it fail.
    QDBusConnection client = QDBusConnection::connectToBus(m_address, QStringLiteral("lonely"));
    QVERIFY(client.isConnected());
    DBusNotificationCenter center(client);

    // granted starts true so that reading false afterwards shows the callback set it.
    bool answered = false, granted = true;
    QString error;
    center.requestAuthorization([&](bool isGranted, const QString &why) {
        answered = true;
        granted = isGranted;
        error = why;
    });
    QTRY_VERIFY(answered);
    QVERIFY(!granted);
    QVERIFY(!error.isEmpty());

    bool refused = false;
    center.add({"pomodoro-phase-X", "Break Time!", "Take a break. You've earned it."},
        [&](const QString &why) { refused = !why.isEmpty(); });
    QTRY_VERIFY(refused);
    QDBusConnection::disconnectFromBus(QStringLiteral("lonely"));
}

void TestNotificationCenter::noBusAtAll()
{
    TempHome home;
    // A socket path inside the fresh temporary home, where nothing listens, so the connection
    // fails.
    const QString nowhere = QStringLiteral("unix:path=") + home.filePath("no-bus-here");
    DBusNotificationCenter center(QDBusConnection::connectToBus(nowhere, QStringLiteral("nowhere")));
    bool answered = false, granted = true;
    QString error;
    center.requestAuthorization([&](bool isGranted, const QString &why) {
        answered = true;
        granted = isGranted;
        error = why;
    });
    QVERIFY(answered); // no bus: answered at once
    QVERIFY(!granted);
    QVERIFY(!error.isEmpty());
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

QTEST_GUILESS_MAIN(TestNotificationCenter)
#include "tst_notificationcenter.moc"
