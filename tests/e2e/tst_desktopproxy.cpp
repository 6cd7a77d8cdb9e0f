// The networksetup program of the Linux build against the desktops' own
// stores: GNOME's GSettings (a keyfile backend in a temporary folder) and
// KDE's kioslaverc in a temporary config folder. Never the real user's.

#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"
#include "platform/ProcessRunner.h"
#include "support/DesktopSession.h"
#include "support/FakeHttpServer.h"
#include "support/StandinTools.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>

namespace {

// Each prefix is a schema and key followed by the space that parts it from the value in the
// listing DesktopSession::gnomeSettings returns, as in "org.gnome.system.proxy.https host ''". A
// prefix match therefore hits that one key and not a longer key name that begins the same way.
// These are the keys blocking is expected to change; every other line of the listing is compared
// unchanged.
const QStringList gnomeSwitchedKeys {"org.gnome.system.proxy mode ", "org.gnome.system.proxy.http host ",
    "org.gnome.system.proxy.http port ", "org.gnome.system.proxy.https host ",
    "org.gnome.system.proxy.https port "};
// With or without KConfig's flags ("httpProxy[$e]=").
const QStringList kdeSwitchedKeys {
    "ProxyType=", "httpProxy=", "httpsProxy=", "ProxyType[", "httpProxy[", "httpsProxy["};

// The lines that begin with one of the prefixes, or (without) all others.
QStringList linesWith(const QString &text, const QStringList &prefixes, bool with = true)
{
    // Lines keep their text and their order. Splitting on '\n' turns a trailing newline into a
    // final empty line, and that line counts like any other. Example: "a=1\nb=2\n" with prefixes
    // {"a="} gives {"a=1"}, and without them gives {"b=2", ""}.
    QStringList kept;
    for (const QString &line : text.split(u'\n')) {
        // An empty prefix list never matches, so with = true keeps nothing and with = false keeps
        // every line.
        const bool match = std::any_of(
            prefixes.begin(), prefixes.end(), [&](const QString &p) { return line.startsWith(p); });
        // Comparing the match against the flag serves both modes with one test: a line is kept
        // when it matches and matches are wanted, or when it does not match and they are not.
        if (match == with)
            kept << line;
    }
    // Callers sort or filter the result further, so the order here only has to be the text's own
    // order.
    return kept;
}

} // namespace

// Counts the signals that tell KIO to read its settings again, and keeps
// what each one said.
class ReparseCounter : public QObject
{
    Q_OBJECT
public:
    // Raised once for each delivered signal. Signals arrive through the event loop, so tests poll
    // this with QTRY_COMPARE instead of reading it straight after a call.
    int count = 0;
    // Kept in arrival order, so a test can tell whether its own signal came before or after the
    // ones the tools sent.
    QStringList arguments;
public slots:
    // Connected by its SLOT() signature string. If the name or the parameter type changes, the
    // connect call returns false and the test's QVERIFY on it fails.
    void reparse(const QString &argument)
    {
        ++count;
        arguments.append(argument);
    }
};

// QTest runs each private slot as a test function. A slot ending in _data fills the table of rows
// that the slot of the same name without the suffix runs once for each row.
class TestDesktopProxy : public QObject
{
    Q_OBJECT

private slots:
    void eachDesktopStoreIsOneService_data();
    void eachDesktopStoreIsOneService();
    void switchingOnAndRestoringGivesBackTheUsersSettings_data();
    void switchingOnAndRestoringGivesBackTheUsersSettings();
    void theUsersOwnShapeComesBackAfterEveryEnding_data();
    void theUsersOwnShapeComesBackAfterEveryEnding();
    void whatGnomeCannotHoldIsKeptUntilTheUserChangesIt();
    void kioIsToldToReadItsSettingsAgainAfterAChange();
    void chromiumIsRefusedABlockedSiteOnlyDuringASession();
};

// The expected service listing for each desktop name: names that include GNOME, and Cinnamon's
// name, give a single "GNOME" service, KDE gives "KDE", and any other name, or none, gives the two
// default services.
void TestDesktopProxy::eachDesktopStoreIsOneService_data()
{
    QTest::addColumn<QByteArray>("desktop");
    QTest::addColumn<bool>("jsonState");
    QTest::addColumn<QStringList>("services");
    QTest::addRow("GNOME") << QByteArray("GNOME") << false << QStringList {"GNOME"};
    QTest::addRow("Ubuntu's GNOME") << QByteArray("ubuntu:GNOME") << false << QStringList {"GNOME"};
    QTest::addRow("Cinnamon") << QByteArray("X-Cinnamon") << false << QStringList {"GNOME"};
    QTest::addRow("Budgie") << QByteArray("Budgie:GNOME") << false << QStringList {"GNOME"};
    QTest::addRow("KDE Plasma") << QByteArray("KDE") << false << QStringList {"KDE"};
    // The JSON file's own default services.
    QTest::addRow("another desktop") << QByteArray("XFCE") << false << QStringList {"Wi-Fi", "Ethernet"};
    QTest::addRow("no desktop") << QByteArray() << false << QStringList {"Wi-Fi", "Ethernet"};
    QTest::addRow("tests name a JSON file") << QByteArray("GNOME") << true << QStringList {"Wi-Fi"};
}

void TestDesktopProxy::eachDesktopStoreIsOneService()
{
    QFETCH(QByteArray, desktop);
    QFETCH(bool, jsonState);
    QFETCH(QStringList, services);
    DesktopSession session(desktop.isEmpty() ? QByteArray() : desktop);
    // Created only for the JSON row. It lives until the test returns, so the listing and the
    // -getinfo calls below both see its state.
    std::unique_ptr<StandinTools> tools;
    if (jsonState)
        tools = std::make_unique<StandinTools>(session.home());
    // SkipEmptyParts drops the empty piece after the final newline, which would otherwise show up
    // as an extra service.
    QStringList lines
        = DesktopSession::networksetup({"-listallnetworkservices"}).split(u'\n', Qt::SkipEmptyParts);
    // The first line is the fixed header. takeFirst removes it, so the remaining lines must equal
    // the services exactly and in order.
    QCOMPARE(
        lines.takeFirst(), QStringLiteral("An asterisk (*) denotes that a network service is disabled."));
    QCOMPARE(lines, services);
    // Every listed service must also be accepted by -getinfo. ProcessRunner is called directly
    // here because the check is on the exit code, not on the output.
    for (const QString &service : services)
        QCOMPARE(ProcessRunner::run(StandinTools::networksetupProgram(), {"-getinfo", service}).exitCode, 0);
}

// Each row is a starting state of one desktop's store that blocking must switch on and later put
// back exactly. The rows cover proxies off with servers remembered, manual HTTP, HTTPS or SOCKS,
// automatic modes, KDE's ProxyType values 0 to 4, a missing key, group or file, and KConfig's $e
// flag.
void TestDesktopProxy::switchingOnAndRestoringGivesBackTheUsersSettings_data()
{
    QTest::addColumn<QByteArray>("desktop");
    // GNOME: gsettings assignments; KDE: the text of kioslaverc.
    QTest::addColumn<QStringList>("original");

    const QString http = QStringLiteral("org.gnome.system.proxy.http ");
    const QString https = QStringLiteral("org.gnome.system.proxy.https ");
    const QString proxy = QStringLiteral("org.gnome.system.proxy ");
    // No assignments at all, so every key is at its schema default.
    QTest::addRow("GNOME no proxy") << QByteArray("GNOME") << QStringList();
    QTest::addRow("GNOME no proxy, servers remembered")
        << QByteArray("GNOME")
        << QStringList {http + "host '10.0.0.1'", http + "port 3128", https + "host 'proxy.example'",
               https + "port 8443"};
    QTest::addRow("GNOME manual HTTP only") << QByteArray(
        "GNOME") << QStringList {proxy + "mode 'manual'", http + "host '10.0.0.1'", http + "port 3128"};
    QTest::addRow("GNOME manual HTTPS only, HTTP port remembered")
        << QByteArray("GNOME")
        << QStringList {
               proxy + "mode 'manual'", http + "port 3128", https + "host '10.0.0.2'", https + "port 8443"};
    QTest::addRow("GNOME manual both, own ignored hosts")
        << QByteArray("GNOME")
        << QStringList {proxy + "mode 'manual'", http + "host '10.0.0.1'", http + "port 3128",
               https + "host '10.0.0.2'", https + "port 8443", proxy + "use-same-proxy false",
               proxy + "ignore-hosts ['localhost', 'intranet.example']"};
    QTest::addRow("GNOME manual SOCKS only")
        << QByteArray("GNOME")
        << QStringList {proxy + "mode 'manual'", "org.gnome.system.proxy.socks host '10.0.0.9'",
               "org.gnome.system.proxy.socks port 1080"};
    QTest::addRow("GNOME automatic with a URL, HTTP server remembered")
        << QByteArray("GNOME")
        << QStringList {proxy + "mode 'auto'", proxy + "autoconfig-url 'http://wpad.example/proxy.pac'",
               http + "host '10.0.0.1'", http + "port 3128"};
    QTest::addRow("GNOME automatic, found on the network")
        << QByteArray("GNOME") << QStringList {proxy + "mode 'auto'"};

    // Placed before the proxy group in some rows and after it in others, so the restore must keep
    // the groups' order as well as their keys.
    const QString other = QStringLiteral("[Other]\nkey=value\n\n");
    QTest::addRow("KDE no proxy") << QByteArray("KDE")
                                  << QStringList {other
                                         + "[Proxy Settings]\nProxyType=0\nhttpProxy=\nhttpsProxy=\n"
                                           "NoProxyFor=localhost\n"};
    QTest::addRow("KDE no proxy, servers remembered")
        << QByteArray("KDE")
        << QStringList {"[Proxy Settings]\nProxyType=0\nhttpProxy=http://10.0.0.1 3128\n"
                        "httpsProxy=http://proxy.example 8443\n\n"
               + other};
    QTest::addRow("KDE manual HTTP only")
        << QByteArray("KDE")
        << QStringList {
               "[Proxy Settings]\nProxyType=1\nftpProxy=http://10.0.0.7 21\nhttpProxy=http://10.0.0.1 3128\n"
               "httpsProxy=\nNoProxyFor=intranet.example\n"};
    QTest::addRow("KDE manual both") << QByteArray("KDE")
                                     << QStringList {
                                            "[Proxy Settings]\nProxyType=1\nhttpProxy=http://10.0.0.1 3128\n"
                                            "httpsProxy=http://10.0.0.2 8443\n"};
    QTest::addRow("KDE configuration script")
        << QByteArray("KDE")
        << QStringList {"[Proxy Settings]\nProxy Config Script=http://wpad.example/proxy.pac\nProxyType=2\n"
                        "httpProxy=http://10.0.0.1 3128\nhttpsProxy=\n"};
    QTest::addRow("KDE found on the network")
        << QByteArray("KDE") << QStringList {"[Proxy Settings]\nProxyType=3\nhttpProxy=\nhttpsProxy=\n"};
    QTest::addRow("KDE from the environment") << QByteArray(
        "KDE") << QStringList {"[Proxy Settings]\nProxyType=4\nhttpProxy=HTTP_PROXY\nhttpsProxy=\n"};
    // The file comes back as it was, not only as KDE reads it.
    QTest::addRow("KDE without proxy keys")
        << QByteArray("KDE") << QStringList {"[Proxy Settings]\nNoProxyFor=localhost\n\n" + other};
    // With no [Proxy Settings] group, blocking has to add the group and the restore has to take it
    // out again to give back the text unchanged.
    QTest::addRow("KDE without the group") << QByteArray("KDE") << QStringList {other};
    QTest::addRow("KDE manual HTTP with expanded values")
        << QByteArray("KDE")
        << QStringList {"[Proxy Settings]\nProxyType=1\nhttpProxy[$e]=http://$PROXY_HOST 3128\n"
                        "httpsProxy[$e]=\n"};
    // An empty list means no kioslaverc is written at all. The end of the test checks that no file
    // is left behind.
    QTest::addRow("KDE without a file") << QByteArray("KDE") << QStringList();
}

void TestDesktopProxy::switchingOnAndRestoringGivesBackTheUsersSettings()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QStringList, original);
    // Only the exact name "GNOME" is used as GNOME here; every other row is KDE.
    const bool gnome = desktop == "GNOME";
    DesktopSession session(desktop);
    if (gnome) {
        for (const QString &assignment : original)
            session.gsettingsSet(assignment);
    } else if (!original.isEmpty()) {
        // Each KDE row holds a whole file text in its list, so joining with nothing rebuilds it as
        // written.
        session.writeKioslaverc(original.join(QString()));
    }
    // Read again on every call. For GNOME the whole gsettings listing is compared, for KDE the raw
    // file text.
    const auto settings = [&] { return gnome ? DesktopSession::gnomeSettings() : session.kioslaverc(); };
    const QStringList &switchedKeys = gnome ? gnomeSwitchedKeys : kdeSwitchedKeys;
    // Taken before the blocking service exists, and compared for exact equality once blocking is
    // removed.
    const QString before = settings();

    ProxyLogger logger(session.home() + QStringLiteral("/proxy.log"));
    // The server is never started here. 19384 is the port the expected switched values below point
    // at.
    BlockedPageServer server(19384, logger); // only its port is used
    BlockingService service(session.home(), server, logger, StandinTools::networksetupProgram(),
        QStringLiteral(TESSARWIND_STANDIN_DIR "/killall"));
    // Listed in the order QStringList::sort gives, because the switched lines read back are sorted
    // before the comparison. A space sorts before '.', 'P' before 'h', and 'P' or a space before
    // 's'.
    const QStringList switched = gnome
        ? QStringList {"org.gnome.system.proxy mode 'manual'", "org.gnome.system.proxy.http host '127.0.0.1'",
            "org.gnome.system.proxy.http port 19384", "org.gnome.system.proxy.https host '127.0.0.1'",
            "org.gnome.system.proxy.https port 19384"}
        : QStringList {
            "ProxyType=1", "httpProxy=http://127.0.0.1 19384", "httpsProxy=http://127.0.0.1 19384"};

    // The second round applies blocking over settings that are already switched on. The single
    // removal afterwards must still give back `before`, so the second apply must not take the
    // blocking values for the user's own.
    for (int round = 1; round <= 2; ++round) {
        service.applyBlocking({"blocked.example"});
        // The settings are read only after waitUntilIdle returns.
        service.waitUntilIdle();
        const QString on = settings();
        // The dirty flag must exist while blocking is on; the end of the test checks that it is
        // gone again.
        QVERIFY2(QFile::exists(service.dirtyFlagPath()), "no dirty flag");
        // Sorted so that the place where each desktop writes its keys does not matter, only which
        // values they get.
        QStringList switchedOn = linesWith(on, switchedKeys);
        switchedOn.sort();
        QCOMPARE(switchedOn, switched);
        // Nothing else changes, the ignored hosts and other groups included
        // (KDE's group is added where there was none).
        const auto otherLines = [&](const QString &text) {
            // Everything except the switched keys: ignored hosts, other groups and unrelated keys
            // must stay untouched.
            QStringList lines = linesWith(text, switchedKeys, false);
            // The group header is removed because blocking adds it when the user's file had none,
            // as in the "KDE without the group" row.
            lines.removeAll(QStringLiteral("[Proxy Settings]"));
            // Empty lines are dropped because adding or moving a group can shift the blank lines
            // between groups.
            lines.removeAll(QString());
            return lines;
        };
        QCOMPARE(otherLines(on), otherLines(before));
    }

    service.removeBlocking();
    service.waitUntilIdle();
    // Exact text equality, so the order, comments and blank lines come back too, not merely
    // settings with the same meaning.
    QCOMPARE(settings(), before);
    if (!gnome)
        QCOMPARE(QFile::exists(session.kioslavercPath()), !original.isEmpty());
    QVERIFY(!QFile::exists(service.dirtyFlagPath()));
    // The saved copy of the user's settings has to be removed along with the dirty flag.
    QVERIFY(!QFile::exists(session.home() + QStringLiteral("/.tessarwind/saved-proxy.json")));
}

// Shapes the desktops read in their own way: KConfig reads a group named
// twice as one (the last line of a key wins); GSettings tells a key the user
// never set (it follows the schema's default) from one set to that value.
// However the session ends, blocking is really on while it runs and the
// user's own settings come back in their shape, with nothing left behind.
void TestDesktopProxy::theUsersOwnShapeComesBackAfterEveryEnding_data()
{
    QTest::addColumn<QByteArray>("desktop");
    // GNOME: gsettings assignments; KDE: the text of kioslaverc.
    QTest::addColumn<QStringList>("original");
    QTest::addColumn<QString>("ending");

    const QString http = QStringLiteral("org.gnome.system.proxy.http ");
    // Indexes 0 and 1 are KDE file texts and 2 and 3 are GNOME assignments, matching the names
    // below and the i < 2 test. The second KDE shape starts with a comment line, which must
    // survive the restore.
    const QStringList shapes[] = {
        {"[Proxy Settings]\nProxyType=1\nhttpProxy=http://10.0.0.1 3128\n\n[Other]\nkey=value\n\n"
         "[Proxy Settings]\nProxyType=0\nhttpsProxy=http://10.0.0.2 8443\n"},
        {"# the user's notes\n[Proxy Settings]\nhttpProxy=http://10.0.0.1 3128\n[Proxy Settings]\n"
         "NoProxyFor=localhost\n[Proxy Settings]\nProxyType=0\n"},
        {},
        {http + "host '10.0.0.1'", http + "port 3128"},
    };
    // Parallel to shapes: names[i] labels shapes[i].
    const char *const names[]
        = {"KDE group twice", "KDE group three times", "GNOME nothing set", "GNOME only the HTTP server set"};
    // Four shapes times three endings gives twelve rows, named like "KDE group twice, quit".
    for (int i = 0; i < 4; ++i) {
        const QByteArray desktop = i < 2 ? "KDE" : "GNOME";
        for (const char *ending : {"session end", "quit", "launch after a crash"})
            QTest::addRow("%s, %s", names[i], ending) << desktop << shapes[i] << QString::fromLatin1(ending);
    }
}

void TestDesktopProxy::theUsersOwnShapeComesBackAfterEveryEnding()
{
    QFETCH(QByteArray, desktop);
    QFETCH(QStringList, original);
    QFETCH(QString, ending);
    const bool gnome = desktop == "GNOME";
    // The service name is the desktop name itself, as the listing test expects ("GNOME" or "KDE").
    const QString service = QString::fromLatin1(desktop);
    DesktopSession session(desktop);
    if (gnome) {
        for (const QString &assignment : original)
            session.gsettingsSet(assignment);
    } else {
        // Every KDE shape here is non-empty, so the file is always written.
        session.writeKioslaverc(original.join(QString()));
    }
    // Both stores are captured whatever the desktop, and the last two reads capture them as
    // networksetup reports them.
    const QString kioslavercBefore = session.kioslaverc();
    // The keys the user set, which the full listing cannot show. A key set to its default value
    // and a key never set look the same there, but they differ here.
    const QStringList gnomeUserBefore = session.gnomeUserSettings();
    const QString gnomeBefore = DesktopSession::gnomeSettings();
    const QString webBefore = DesktopSession::networksetup({"-getwebproxy", service});
    const QString secureBefore = DesktopSession::networksetup({"-getsecurewebproxy", service});

    ProxyLogger logger(session.home() + QStringLiteral("/proxy.log"));
    BlockedPageServer server(19384, logger); // only its port is used
    // A factory, so the crash ending can build a second service on the same home after dropping
    // the first.
    const auto newService = [&] {
        return std::make_unique<BlockingService>(session.home(), server, logger,
            StandinTools::networksetupProgram(), QStringLiteral(TESSARWIND_STANDIN_DIR "/killall"));
    };
    auto blocking = newService();
    blocking->applyBlocking({"blocked.example"});
    blocking->waitUntilIdle();
    // As the desktop reads it, not only as it was written.
    const QString local = QStringLiteral("Enabled: Yes\nServer: 127.0.0.1\nPort: 19384\n");
    // On failure the file text is printed, to show how the KDE store looked.
    QVERIFY2(DesktopSession::networksetup({"-getwebproxy", service}).startsWith(local),
        qPrintable(session.kioslaverc()));
    QVERIFY(DesktopSession::networksetup({"-getsecurewebproxy", service}).startsWith(local));

    if (ending == QLatin1String("session end")) {
        blocking->removeBlocking();
        blocking->waitUntilIdle();
    } else if (ending == QLatin1String("quit")) {
        blocking->cleanupOnQuit();
    } else {
        // Destroying the service calls none of its clean-up methods. The fresh service must then
        // restore everything from what the first one left in the home folder.
        blocking.reset(); // as a crash leaves it: nothing put back
        blocking = newService();
        blocking->cleanupStaleProxy();
    }

    // networksetup has to read back what it read before blocking, whatever the ending.
    QCOMPARE(DesktopSession::networksetup({"-getwebproxy", service}), webBefore);
    QCOMPARE(DesktopSession::networksetup({"-getsecurewebproxy", service}), secureBefore);
    if (gnome) {
        // Compared as the user's own keys and as the full listing, so a key the user never set
        // must be unset again, not set to its default.
        QCOMPARE(session.gnomeUserSettings(), gnomeUserBefore);
        QCOMPARE(DesktopSession::gnomeSettings(), gnomeBefore);
    } else {
        QCOMPARE(session.kioslaverc(), kioslavercBefore);
    }
    const QDir tessarwind(session.home() + QStringLiteral("/.tessarwind"));
    // None of the files blocking keeps in ~/.tessarwind may remain, the dirty flag included.
    for (const char *left : {"kioslaverc-before.json", "gsettings-before.json", "desktop-proxy.json",
             "saved-proxy.json", ".dirty"})
        QVERIFY2(!tessarwind.exists(QString::fromLatin1(left)), left);
}

void TestDesktopProxy::whatGnomeCannotHoldIsKeptUntilTheUserChangesIt()
{
    DesktopSession session("GNOME");
    const QString service = QStringLiteral("GNOME");
    const QString keptPath = session.home() + QStringLiteral("/.tessarwind/desktop-proxy.json");
    // Both proxies are set with distinct hosts. GNOME's manual mode can hold both, so no side file
    // is written, which the next check confirms.
    DesktopSession::networksetup({"-setwebproxy", service, "10.0.0.1", "3128"});
    DesktopSession::networksetup({"-setsecurewebproxy", service, "10.0.0.2", "8443"});
    QVERIFY(!QFile::exists(keptPath)); // GNOME holds this as it is

    // Secure web off but remembered, web on: GNOME's manual mode would use any
    // HTTPS host it holds, so it holds none and the server is kept aside.
    DesktopSession::networksetup({"-setsecurewebproxystate", service, "off"});
    // GNOME's own HTTPS host is now empty, yet networksetup still reports the remembered server,
    // which comes from the kept file.
    QVERIFY(DesktopSession::gnomeSettings().contains("org.gnome.system.proxy.https host ''"));
    QCOMPARE(DesktopSession::networksetup({"-getsecurewebproxy", service}),
        QStringLiteral("Enabled: No\nServer: 10.0.0.2\nPort: 8443\nAuthenticated Proxy Enabled: 0\n"));
    QVERIFY(QFile::exists(keptPath));
    // The read and write bits for group and others. The kept file must carry none of them.
    const QFileDevice::Permissions others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFile(keptPath).permissions() & others, QFileDevice::Permissions());

    // The automatic proxy on over a web proxy that stays on underneath.
    DesktopSession::networksetup({"-setautoproxyurl", service, "http://wpad.example/proxy.pac"});
    QVERIFY(DesktopSession::gnomeSettings().contains("org.gnome.system.proxy mode 'auto'"));
    QVERIFY(DesktopSession::networksetup({"-getwebproxy", service})
                .startsWith("Enabled: Yes\nServer: 10.0.0.1\n"));
    // Turning the automatic proxy off again brings back 'manual', with the web proxy still on.
    DesktopSession::networksetup({"-setautoproxystate", service, "off"});
    QVERIFY(DesktopSession::gnomeSettings().contains("org.gnome.system.proxy mode 'manual'"));
    QVERIFY(DesktopSession::networksetup({"-getwebproxy", service})
                .startsWith("Enabled: Yes\nServer: 10.0.0.1\n"));

    // The user switches the proxy off in the desktop's own dialog: GNOME's
    // settings count again, the kept server with them gone.
    session.gsettingsSet("org.gnome.system.proxy mode 'none'");
    // After the user's own change the kept host is dropped (Server is empty), while the port 8443
    // that GNOME itself held still shows.
    QCOMPARE(DesktopSession::networksetup({"-getsecurewebproxy", service}),
        QStringLiteral("Enabled: No\nServer: \nPort: 8443\nAuthenticated Proxy Enabled: 0\n"));
    // The web proxy now reads as off, but its host stays, because GNOME held that value itself.
    QVERIFY(DesktopSession::networksetup({"-getwebproxy", service})
                .startsWith("Enabled: No\nServer: 10.0.0.1\n"));
}

void TestDesktopProxy::kioIsToldToReadItsSettingsAgainAfterAChange()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    DesktopSession session("KDE");
    // A private session bus, never the desktop's.
    QProcess bus;
    // --print-address=1 writes the bus address to standard output, which is read below. --nofork
    // keeps the daemon as this QProcess's child, so kill() at the end stops it.
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    QVERIFY(bus.waitForStarted());
    // Polls until the daemon has written a whole line, which holds its address.
    QTRY_VERIFY(bus.canReadLine());
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    // networksetup processes started from here on inherit this environment, so they send their
    // signals to the private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    ReparseCounter counter;
    {
        // A named connection, which disconnectFromBus has to remove by the same name. The block
        // scope destroys the connection objects before that call.
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("kio-listener"));
        QVERIFY(connection.isConnected());
        // The empty service argument accepts the signal from any sender on the bus.
        QVERIFY(connection.connect(QString(), "/KIO/Scheduler", "org.kde.KIO.Scheduler",
            "reparseSlaveConfiguration", &counter, SLOT(reparse(QString))));

        DesktopSession::networksetup({"-setwebproxy", "KDE", "10.0.0.1", "3128"});
        // One real change sends exactly one signal.
        QTRY_COMPARE(counter.count, 1);
        QVERIFY(session.kioslaverc().contains("httpProxy=http://10.0.0.1 3128\n"));
        // Reading, or setting what is already there, changes nothing and says nothing.
        DesktopSession::networksetup({"-getwebproxy", "KDE"});
        // The web proxy is already on, so this sends nothing. The next call turns it off and sends
        // the second signal, which brings the count to 2.
        DesktopSession::networksetup({"-setwebproxystate", "KDE", "on"});
        DesktopSession::networksetup({"-setwebproxystate", "KDE", "off"});
        // This passes as soon as the count reaches 2. Any late third signal is caught by the
        // marker check below.
        QTRY_COMPARE(counter.count, 2);
        // A signal of our own, sent on a connection opened after the tools
        // ended: the bus had read what they sent before it finished that
        // connection's handshake, and hands the listener signals in the order
        // it routed them.
        QDBusConnection marker = QDBusConnection::connectToBus(address, QStringLiteral("kio-marker"));
        QVERIFY(marker.isConnected());
        // Carries the argument "marker", while the tools' signals are expected to carry an empty
        // string.
        QDBusMessage signal = QDBusMessage::createSignal(
            "/KIO/Scheduler", "org.kde.KIO.Scheduler", "reparseSlaveConfiguration");
        signal << QStringLiteral("marker");
        QVERIFY(marker.send(signal));
        // Because the bus keeps its routing order, once the marker has arrived every signal the
        // tools sent has already been counted.
        QTRY_VERIFY(counter.arguments.contains(QStringLiteral("marker")));
        // Exactly two signals from the tools, each with an empty argument, and then the marker.
        QCOMPARE(counter.arguments, (QStringList {QString(), QString(), QStringLiteral("marker")}));
    }
    // The connections are dropped before the daemon is killed. The environment variable is unset
    // so that later tests do not reach the private bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("kio-marker"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kio-listener"));
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    bus.kill();
    bus.waitForFinished();
}

void TestDesktopProxy::chromiumIsRefusedABlockedSiteOnlyDuringASession()
{
    // Looked up under the name "chromium" only. If it is missing, the test is skipped instead of
    // failing.
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("Chromium (the Debian package) is not installed");
    DesktopSession session("GNOME");

    // The site, on loopback under a name of its own.
    FakeHttpServer site;
    // Every request gets the same page, so its text in the browser's DOM shows the site itself was
    // reached.
    site.setHandler([](const FakeHttpServer::Request &) {
        return FakeHttpServer::Reply {200, "<html><body>the site itself</body></html>", "text/html"};
    });
    // The site's port is carried into the page URL the browser loads.
    const quint16 sitePort = quint16(site.url().port());
    const QByteArray host = "blocked.example";

    ProxyLogger logger(session.home() + QStringLiteral("/proxy.log"));
    BlockedPageServer proxy(0, logger);
    // The proxy reaches the site and nothing else: no name leads off the machine.
    proxy.setResolver([host](const QByteArray &name, quint16 port) {
        std::vector<BlockedPageServer::Address> addresses;
        if (name != host)
            return addresses;
        BlockedPageServer::Address address;
        // The storage is filled as an IPv4 address. length, family and the socket fields must
        // agree with AF_INET and sockaddr_in, and htons and htonl put the port and address in
        // network byte order.
        auto *ipv4 = reinterpret_cast<sockaddr_in *>(&address.storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        ipv4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.length = sizeof(sockaddr_in);
        address.family = AF_INET;
        address.socketType = SOCK_STREAM;
        address.protocol = IPPROTO_TCP;
        addresses.push_back(address);
        return addresses;
    });
    // Started here, unlike in the earlier tests, because the browser really connects to it.
    proxy.start();
    BlockingService service(session.home(), proxy, logger, StandinTools::networksetupProgram(),
        QStringLiteral(TESSARWIND_STANDIN_DIR "/killall"));

    // A fresh browser each time, which reads the desktop's proxy settings as it
    // starts. Without a proxy the site's name leads to loopback and every
    // other name to nothing.
    int runs = 0;
    // Each call runs a fresh browser with its own profile folder (browser1, browser2, browser3),
    // so no cache or proxy choice carries over from one load to the next.
    const auto load = [&] {
        QProcess browser;
        browser.setProcessChannelMode(QProcess::SeparateChannels);
        browser.start(chromium,
            {"--headless", "--no-sandbox", "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--no-first-run", "--disable-features=NetworkTimeServiceQuerying",
                "--user-data-dir=" + session.home() + "/browser" + QString::number(++runs),
                "--host-resolver-rules=MAP " + host + " 127.0.0.1, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
                "--dump-dom", QStringLiteral("http://%1:%2/page").arg(host).arg(sitePort)});
        // The site answers on this thread's event loop while the browser runs.
        if (!QTest::qWaitFor([&browser] { return browser.state() == QProcess::NotRunning; }, 120000)) {
            // After two minutes the browser is killed. Its output so far is still returned, and
            // the content checks decide the result.
            browser.kill();
            browser.waitForFinished();
        }
        // --dump-dom writes the loaded page to standard output, which is read separately from
        // standard error.
        return QString::fromUtf8(browser.readAllStandardOutput());
    };

    // Only requests for /page are counted, so any other request the browser makes does not change
    // the count.
    const auto pageRequests = [&] {
        return std::count_if(site.requests().begin(), site.requests().end(),
            [](const FakeHttpServer::Request &request) { return request.path() == "/page"; });
    };
    // Without blocking the browser reaches the site directly: one page request.
    QVERIFY(load().contains("the site itself"));
    QCOMPARE(pageRequests(), 1);

    // The list is given in mixed case while the browser loads the lower-case name, so blocking is
    // expected to match names without regard to case.
    service.applyBlocking({"Blocked.Example"});
    service.waitUntilIdle();
    const QString during = load();
    QVERIFY2(!during.contains("the site itself"), qPrintable(during));
    // Still 1: the proxy answered in place of the site and never forwarded the request.
    QCOMPARE(pageRequests(), 1);
    // Waits for the logger to finish writing before the file is read.
    logger.waitUntilWritten();
    QFile log(logger.logPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    // The expected log line has two spaces between the kind and the host.
    QVERIFY2(lines.contains("BLOCKED HTTP  " + host), qPrintable(lines + during));

    service.removeBlocking();
    service.waitUntilIdle();
    // With blocking removed the browser goes straight to the site again, and the count becomes 2.
    QVERIFY(load().contains("the site itself"));
    QCOMPARE(pageRequests(), 2);
}

// Runs without a GUI application. The event loop is still needed for D-Bus delivery, the fake site
// and the QTRY waits.
QTEST_GUILESS_MAIN(TestDesktopProxy)
#include "tst_desktopproxy.moc"
