// The system proxy settings through the networksetup and killall stand-ins:
// the exact commands of switch-on, later switch-ons, switch-off, the clean-up
// on quit and the launch clean-up after a crash.

#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"
#include "support/LogMessages.h"
#include "support/StandinTools.h"
#include "support/TempHome.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Invocations = QList<QStringList>;

namespace {

// The two services every test starts with, since init passes both to setServices. The expected
// sequences show the service handling Wi-Fi first, then the absentServices names, then Ethernet,
// then desktopServices, so this order is fixed in every comparison.
const QString wifi = QStringLiteral("Wi-Fi");
const QString ethernet = QStringLiteral("Ethernet");
// Names the service asks about that no test here ever lists through setServices. Each gets a
// single -getinfo run (see absent()) and nothing more, so these three always sit between Wi-Fi's
// commands and Ethernet's.
const QStringList absentServices {"USB 10/100/1000 LAN", "Thunderbolt Bridge", "iPhone USB"};
// Asked for after the others; the JSON stand-in has neither.
const QStringList desktopServices {"GNOME", "KDE"};

// StandinTools records each run with the program name first, so expected runs are built the same
// way. For example, ns({"-getinfo", "Wi-Fi"}) gives {"networksetup", "-getinfo", "Wi-Fi"}, the
// same shape as the killall entry below.
QStringList ns(const QStringList &arguments)
{
    return QStringList {QStringLiteral("networksetup")} + arguments;
}

// The lone existence check. It is all that is expected for a service that is not there, and it
// opens each present service's restore before the set commands.
Invocations getinfo(const QString &service)
{
    return {ns({"-getinfo", service})};
}

// The four runs a switch-on makes for a present service before it changes anything: the existence
// check, then the web, secure web and automatic settings that get kept for the restore.
Invocations reads(const QString &service)
{
    return {ns({"-getinfo", service}), ns({"-getwebproxy", service}), ns({"-getsecurewebproxy", service}),
        ns({"-getautoproxyurl", service})};
}

Invocations switchOn(const QString &service, const QString &port)
{
    return {ns({"-setautoproxystate", service, "off"}), ns({"-setwebproxy", service, "127.0.0.1", port}),
        ns({"-setwebproxystate", service, "on"}), ns({"-setsecurewebproxy", service, "127.0.0.1", port}),
        ns({"-setsecurewebproxystate", service, "on"})};
}

// One -getinfo per absent name, in list order. This is what each switch-on and restore makes for
// them.
Invocations absent()
{
    Invocations result;
    for (const QString &service : absentServices)
        result += getinfo(service);
    return result;
}

// Same as absent(), for the names asked about after Ethernet.
Invocations desktops()
{
    Invocations result;
    for (const QString &service : desktopServices)
        result += getinfo(service);
    return result;
}

// The only killall run expected. It comes last in a switch-on, and only when some setting actually
// had to change (see browsersAreResetOnlyWhenASettingChanged).
const QStringList killall {"killall", "-9", "com.apple.WebKit.Networking"};

} // namespace

// Runs BlockingService against StandinTools in a temporary home made anew for each test. Each test
// checks the exact runs of networksetup and killall, the files kept, the log lines and the
// published blocking state.
class TestBlockingService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before every test function and cleanup after it, so no test sees
    // another's settings, files or log.
    void init();
    void cleanup();

    void readingTheToolsOutput_data();
    void readingTheToolsOutput();
    void firstSwitchOnSoftUpdateAndRestore();
    void switchOnWithNoDomainsStillSwitches();
    void browsersAreResetOnlyWhenASettingChanged();
    void serviceThatAppearedLaterIsClearedAtRestore();
    void crashThenLaunchBringsBackTheUsersSettings();
    void launchWithoutKeptSettingsOnlySwitchesOffTheLocalProxy();
    void missingOrFailingToolIsNotReportedAsBlocking_data();
    void missingOrFailingToolIsNotReportedAsBlocking();
    void launchFailuresAreLogged();
    void switchOnStopsWhenItCannotKeepItsRecords_data();
    void switchOnStopsWhenItCannotKeepItsRecords();
    void applyThenRemoveInQuickSuccession();
    void quitCleanUpRunsAfterPendingWorkAndStopsLaterSwitchOns();
    void signOutCleanUpLeavesLaterSwitchOnsWorking();

private:
    // The defaults are the real tool paths from ProcessRunner. Tests pass a path with no file at
    // it, or a script of their own, to see how the service copes.
    void makeService(const QString &networksetup = ProcessRunner::networksetupPath(),
        const QString &killallPath = ProcessRunner::killallPath());
    // Waits for queued work first, so its lines are in the log before they are taken. Taking
    // clears them: crashThenLaunchBringsBackTheUsersSettings calls this once just to drop the
    // switch-on's lines.
    QStringList logMessages();
    // Text, because it is compared against command arguments. With port 0 in init, this is
    // whatever port the server was given.
    QString port() const { return QString::number(m_server->port()); }

    // BlockingService holds references to the server and logger, so those must outlive it. cleanup
    // resets the members in the reverse of this order.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<StandinTools> m_tools;
    std::unique_ptr<ProxyLogger> m_logger;
    std::unique_ptr<BlockedPageServer> m_server;
    std::unique_ptr<BlockingService> m_service;
};

void TestBlockingService::init()
{
    m_home = std::make_unique<TempHome>();
    m_tools = std::make_unique<StandinTools>(m_home->path());
    // Both services present by default; single tests shrink or replace this list.
    m_tools->setServices({wifi, ethernet});
    m_logger = std::make_unique<ProxyLogger>(m_home->filePath("proxy-test.log"));
    // Port 0: the proxy is given a free port of its own, which then appears
    // in the settings; the real one would be 19384.
    m_server = std::make_unique<BlockedPageServer>(0, *m_logger);
    m_server->start();
    // The proxy's own start-up lines are not what these tests look at.
    m_logger->waitUntilWritten();
    QFile::remove(m_logger->logPath());
    // Made last, because it takes the server and logger by reference and the home path for its own
    // files.
    makeService();
}

void TestBlockingService::cleanup()
{
    // Service first, while the server and logger it refers to still exist. The home goes last, so
    // its folder outlives everything that writes into it.
    m_service.reset();
    m_server.reset();
    m_logger.reset();
    m_tools.reset();
    m_home.reset();
}

void TestBlockingService::makeService(const QString &networksetup, const QString &killallPath)
{
    // The old service is destroyed before the new one is built, so two services never share the
    // home at once. This is how crashThenLaunchBringsBackTheUsersSettings gets a fresh launch over
    // the files the old one left.
    m_service.reset();
    m_service
        = std::make_unique<BlockingService>(m_home->path(), *m_server, *m_logger, networksetup, killallPath);
}

QStringList TestBlockingService::logMessages()
{
    m_service->waitUntilIdle();
    return takeLogMessages(*m_logger);
}

void TestBlockingService::readingTheToolsOutput_data()
{
    // ProxyReading::parse reads "Key: value" lines into enabled, server, port and url. Port stays
    // text, and a key that never appears leaves its field empty or false.
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("url");
    QTest::addRow("proxy on") << QByteArray("Enabled: Yes\nServer: 10.0.0.1\nPort: 3128\n") << true
                              << "10.0.0.1"
                              << "3128"
                              << "";
    // An unknown key is skipped, an empty Server value gives an empty string, and "0" is kept as
    // the port text.
    QTest::addRow("proxy off, authenticated line ignored")
        << QByteArray("Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n") << false << ""
        << "0"
        << "";
    // Whitespace around keys and values is trimmed. With no Enabled line, enabled stays false.
    QTest::addRow("tabs and spaces around")
        << QByteArray(" \tServer:  proxy.example \t\nPort: 8080\t\n") << false << "proxy.example"
        << "8080"
        << "";
    // A repeated key overwrites, so Yes then No reads as false.
    QTest::addRow("later line wins") << QByteArray("Enabled: Yes\nEnabled: No\n") << false << ""
                                     << ""
                                     << "";
    QTest::addRow("automatic proxy") << QByteArray("URL: http://wpad.example/proxy.pac\nEnabled: Yes\n")
                                     << true << ""
                                     << ""
                                     << "http://wpad.example/proxy.pac";
    // The literal "(null)" is kept as the URL text, not turned into an empty string.
    QTest::addRow("no automatic proxy URL") << QByteArray("URL: (null)\nEnabled: No\n") << false << ""
                                            << ""
                                            << "(null)";
    // Invalid bytes spoil the whole reading, not just their line: enabled is false even though
    // "Enabled: Yes" came first.
    QTest::addRow("not UTF-8 reads as empty") << QByteArray("Enabled: Yes\nServer: \xff\xfe\n") << false << ""
                                              << ""
                                              << "";
}

void TestBlockingService::readingTheToolsOutput()
{
    QFETCH(QByteArray, output);
    // QTEST compares each field with the data column of the same name.
    const ProxyReading reading = ProxyReading::parse(output);
    QTEST(reading.enabled, "enabled");
    QTEST(reading.server, "server");
    QTEST(reading.port, "port");
    QTEST(reading.url, "url");
}

void TestBlockingService::firstSwitchOnSoftUpdateAndRestore()
{
    // The user's own settings: a web proxy on Wi-Fi, a switched-off secure
    // proxy that still names a server, an automatic proxy on Ethernet.
    m_tools->setWebProxy(wifi, {true, "10.0.0.1", 3128});
    m_tools->setSecureWebProxy(wifi, {false, "proxy.example", 8080});
    m_tools->setAutoProxy(ethernet, {true, "http://wpad.example/proxy.pac"});
    // Counts isBlockingChanged emissions; the whole switch-on must give exactly one.
    QSignalSpy blockingChanges(m_service.get(), &BlockingService::isBlockingChanged);

    // Names are lower-cased and duplicates merged: three inputs give two domains, example.com and
    // news.org, hence "2 blocked domains" in the log.
    m_service->applyBlocking({"Example.COM", "example.com", "News.org"});
    m_service->waitUntilIdle();
    // Each present service is read in full and then switched before the next one is looked at.
    // killall runs once, after every service.
    QCOMPARE(m_tools->invocations(),
        (reads(wifi) + switchOn(wifi, port()) + absent() + reads(ethernet) + switchOn(ethernet, port())
            + desktops() + Invocations {killall}));
    QCOMPARE(m_server->blockedDomains(), (QSet<QString>({"example.com", "news.org"})));
    QVERIFY(QFile::exists(m_service->dirtyFlagPath()));
    QVERIFY(QFile::exists(m_service->savedSettingsPath()));
    // The folder and what it keeps are the user's alone.
    constexpr auto othersAccess = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile(m_service->savedSettingsPath()).permissions() & othersAccess, QFileDevice::Permissions());
    QCOMPARE(QFile(m_service->tessarwindDir()).permissions() & othersAccess, QFileDevice::Permissions());
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({true, "127.0.0.1", port().toInt()})));
    // switchOn turned Ethernet's automatic proxy off, though the user had it on; the restore below
    // brings it back.
    QCOMPARE(m_tools->autoProxy(ethernet).enabled, false);
    QCOMPARE(logMessages(),
        (QStringList({"Killed Safari WebKit.Networking process to force proxy refresh",
            "Soft-updated to 2 blocked domains (proxy stays active)"})));
    // isBlocking changes through a posted call, so QTRY_VERIFY's event processing is needed before
    // it turns true.
    QTRY_VERIFY(m_service->isBlocking());
    QCOMPARE(m_service->blockedDomains(), (QSet<QString>({"example.com", "news.org"})));
    QCOMPARE(blockingChanges.size(), 1);

    // A later switch-on keeps the first saved settings: the settings are
    // switched again, the flag written again.
    m_tools->clearInvocations();
    // Deleted so the next check proves that a later switch-on writes the flag again.
    QFile::remove(m_service->dirtyFlagPath());
    m_service->applyBlocking({"other.net"});
    m_service->waitUntilIdle();
    // No killall this time: every setting already pointed at the local proxy, so the reads and
    // sets changed nothing.
    QCOMPARE(m_tools->invocations(),
        reads(wifi) + switchOn(wifi, port()) + absent() + reads(ethernet) + switchOn(ethernet, port())
            + desktops());
    QVERIFY(QFile::exists(m_service->dirtyFlagPath()));
    // The new list replaces the old one rather than adding to it.
    QCOMPARE(m_server->blockedDomains(), (QSet<QString>({"other.net"})));
    QCOMPARE(logMessages(), (QStringList({"Soft-updated to 1 blocked domains (proxy stays active)"})));

    // Switching off puts back what was there, disabled proxies' servers too.
    m_tools->clearInvocations();
    m_service->removeBlocking();
    m_service->waitUntilIdle();
    // The restore makes no reads. It uses the saved copy: Wi-Fi's automatic proxy was off, so only
    // its state is set. Ethernet's was on, so its URL and then its state come first. Web and
    // secure proxies are rewritten even when off, with "" and "0" where none was kept.
    QCOMPARE(m_tools->invocations(),
        (getinfo(wifi)
            + Invocations {ns({"-setautoproxystate", wifi, "off"}),
                ns({"-setwebproxy", wifi, "10.0.0.1", "3128"}), ns({"-setwebproxystate", wifi, "on"}),
                ns({"-setsecurewebproxy", wifi, "proxy.example", "8080"}),
                ns({"-setsecurewebproxystate", wifi, "off"})}
            + absent() + getinfo(ethernet)
            + Invocations {ns({"-setautoproxyurl", ethernet, "http://wpad.example/proxy.pac"}),
                ns({"-setautoproxystate", ethernet, "on"}), ns({"-setwebproxy", ethernet, "", "0"}),
                ns({"-setwebproxystate", ethernet, "off"}), ns({"-setsecurewebproxy", ethernet, "", "0"}),
                ns({"-setsecurewebproxystate", ethernet, "off"})}
            + desktops()));
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({true, "10.0.0.1", 3128})));
    QCOMPARE(m_tools->secureWebProxy(wifi), (StandinTools::Proxy({false, "proxy.example", 8080})));
    QCOMPARE(
        m_tools->autoProxy(ethernet), (StandinTools::AutoProxy({true, "http://wpad.example/proxy.pac"})));
    QCOMPARE(m_tools->webProxy(ethernet), (StandinTools::Proxy({false, "", 0})));
    // Both records are gone once the user's settings are back.
    QVERIFY(!QFile::exists(m_service->dirtyFlagPath()));
    QVERIFY(!QFile::exists(m_service->savedSettingsPath()));
    QVERIFY(m_server->blockedDomains().isEmpty());
    QCOMPARE(logMessages(), (QStringList({"Removed blocking, restored original proxy settings"})));
    QTRY_VERIFY(!m_service->isBlocking());
    QVERIFY(m_service->blockedDomains().isEmpty());

    // Switching off again does nothing at all.
    m_tools->clearInvocations();
    // Nothing is kept any more, so there is nothing to restore: no runs and no log line.
    m_service->removeBlocking();
    QCOMPARE(logMessages(), QStringList());
    QCOMPARE(m_tools->invocations(), Invocations());
}

void TestBlockingService::switchOnWithNoDomainsStillSwitches()
{
    // An empty list still points the settings at the local proxy and writes the flag; the log
    // reports 0 domains.
    m_service->applyBlocking({});
    QCOMPARE(logMessages(),
        (QStringList({"Killed Safari WebKit.Networking process to force proxy refresh",
            "Soft-updated to 0 blocked domains (proxy stays active)"})));
    QVERIFY(QFile::exists(m_service->dirtyFlagPath()));
    QCOMPARE(m_tools->webProxy(wifi).server, QStringLiteral("127.0.0.1"));
    QTRY_VERIFY(m_service->isBlocking());
    QVERIFY(m_server->blockedDomains().isEmpty());
}

void TestBlockingService::browsersAreResetOnlyWhenASettingChanged()
{
    m_service->applyBlocking({"a.com"});
    m_service->waitUntilIdle();
    m_tools->clearInvocations();

    // Nothing to change: the settings are asserted again, browsers left alone.
    m_service->applyBlocking({"a.com"});
    m_service->waitUntilIdle();
    QVERIFY(!m_tools->invocations().contains(killall));

    // Someone switched the secure proxy off meanwhile: switched back, and the
    // browsers' networking process is made to pick that up.
    m_tools->setSecureWebProxy(ethernet, {false, "127.0.0.1", port().toInt()});
    m_tools->clearInvocations();
    m_service->applyBlocking({"a.com"});
    m_service->waitUntilIdle();
    QCOMPARE(m_tools->invocations().last(), killall);
    QCOMPARE(m_tools->secureWebProxy(ethernet).enabled, true);
}

void TestBlockingService::serviceThatAppearedLaterIsClearedAtRestore()
{
    m_tools->setServices({wifi});
    m_service->applyBlocking({"a.com"});
    m_service->waitUntilIdle();
    // Ethernet appears after the switch-on, already pointed somewhere.
    m_tools->setServices({wifi, ethernet});
    // Pointed at the local proxy, as if a switch-on had reached it, though the saved copy has no
    // entry for Ethernet.
    m_tools->setWebProxy(ethernet, {true, "127.0.0.1", port().toInt()});
    m_tools->clearInvocations();
    m_service->removeBlocking();
    m_service->waitUntilIdle();
    const Invocations all = m_tools->invocations();
    // The last 8 runs are Ethernet's -getinfo, five clearing sets and the two desktop probes. With
    // nothing kept for Ethernet, it is cleared to off, with no server and port 0, and its
    // automatic proxy is off.
    QCOMPARE(all.mid(all.size() - 8),
        (getinfo(ethernet)
            + Invocations {ns({"-setautoproxystate", ethernet, "off"}),
                ns({"-setwebproxy", ethernet, "", "0"}), ns({"-setwebproxystate", ethernet, "off"}),
                ns({"-setsecurewebproxy", ethernet, "", "0"}),
                ns({"-setsecurewebproxystate", ethernet, "off"})}
            + desktops()));
    QCOMPARE(m_tools->webProxy(ethernet), (StandinTools::Proxy({false, "", 0})));
}

void TestBlockingService::crashThenLaunchBringsBackTheUsersSettings()
{
    m_tools->setWebProxy(wifi, {true, "10.0.0.1", 3128});
    m_tools->setSecureWebProxy(wifi, {true, "10.0.0.1", 3128});
    m_tools->setAutoProxy(ethernet, {true, "http://wpad.example/proxy.pac"});
    m_service->applyBlocking({"a.com"});
    m_service->waitUntilIdle();
    // Drops the switch-on's lines, so only the clean-up's line is checked below.
    logMessages();

    // A crash: the process ends without any clean-up.
    makeService();
    QVERIFY(QFile::exists(m_service->dirtyFlagPath()));
    m_tools->clearInvocations();
    // The new service finds the flag and the saved copy left by the old one.
    m_service->cleanupStaleProxy();

    // Unlike removeBlocking, each service's current settings are read first. Wi-Fi's two proxies
    // are set back from the copy. Ethernet is cleared, and then its automatic URL and state are
    // restored last. Wi-Fi's automatic proxy, off before and after, gets no set.
    QCOMPARE(m_tools->invocations(),
        (getinfo(wifi)
            + Invocations {ns({"-getautoproxyurl", wifi}), ns({"-getwebproxy", wifi}),
                ns({"-getsecurewebproxy", wifi}), ns({"-setwebproxy", wifi, "10.0.0.1", "3128"}),
                ns({"-setwebproxystate", wifi, "on"}), ns({"-setsecurewebproxy", wifi, "10.0.0.1", "3128"}),
                ns({"-setsecurewebproxystate", wifi, "on"})}
            + absent() + getinfo(ethernet)
            + Invocations {ns({"-getautoproxyurl", ethernet}), ns({"-getwebproxy", ethernet}),
                ns({"-getsecurewebproxy", ethernet}), ns({"-setwebproxy", ethernet, "", "0"}),
                ns({"-setwebproxystate", ethernet, "off"}), ns({"-setsecurewebproxy", ethernet, "", "0"}),
                ns({"-setsecurewebproxystate", ethernet, "off"}),
                ns({"-setautoproxyurl", ethernet, "http://wpad.example/proxy.pac"}),
                ns({"-setautoproxystate", ethernet, "on"})}
            + desktops()));
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({true, "10.0.0.1", 3128})));
    QCOMPARE(m_tools->secureWebProxy(wifi), (StandinTools::Proxy({true, "10.0.0.1", 3128})));
    QCOMPARE(
        m_tools->autoProxy(ethernet), (StandinTools::AutoProxy({true, "http://wpad.example/proxy.pac"})));
    QCOMPARE(m_tools->webProxy(ethernet), (StandinTools::Proxy({false, "", 0})));
    QVERIFY(!QFile::exists(m_service->dirtyFlagPath()));
    QVERIFY(!QFile::exists(m_service->savedSettingsPath()));
    QCOMPARE(logMessages(), (QStringList({"Dirty flag detected — disabling proxy from previous session"})));
    // Checked at once, with no event processing; the clean-up leaves the service not blocking.
    QVERIFY(!m_service->isBlocking());

    // The next launch finds nothing left to do.
    m_tools->clearInvocations();
    m_service->cleanupStaleProxy();
    // Only reads are allowed. at(1) is the first argument after the program name; killall's "-9"
    // would also pass.
    for (const QStringList &invocation : m_tools->invocations())
        QVERIFY2(!invocation.at(1).startsWith("-set"), qPrintable(invocation.join(' ')));
    QCOMPARE(logMessages(), QStringList());
}

void TestBlockingService::launchWithoutKeptSettingsOnlySwitchesOffTheLocalProxy()
{
    // Left behind by some earlier run: a disabled web proxy still naming the
    // local proxy, an enabled automatic proxy at the local proxy's address.
    const QString localPAC = QStringLiteral("http://127.0.0.1:%1/proxy.pac").arg(port());
    m_tools->setWebProxy(wifi, {false, "127.0.0.1", port().toInt()});
    m_tools->setSecureWebProxy(wifi, {true, "10.0.0.1", 3128});
    m_tools->setAutoProxy(wifi, {true, localPAC});
    // A disabled automatic proxy at that address is left alone.
    m_tools->setAutoProxy(ethernet, {false, localPAC});
    // An empty file at the PAC path, to see that the clean-up deletes it. mkpath makes the folder
    // first in this fresh home.
    QFile pac(m_service->pacFilePath());
    QDir().mkpath(m_service->tessarwindDir());
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.close();

    m_service->cleanupStaleProxy();
    QCOMPARE(m_tools->invocations(),
        (getinfo(wifi)
            + Invocations {ns({"-getautoproxyurl", wifi}), ns({"-setautoproxystate", wifi, "off"}),
                ns({"-getwebproxy", wifi}), ns({"-getsecurewebproxy", wifi}),
                ns({"-setwebproxy", wifi, "", "0"}), ns({"-setwebproxystate", wifi, "off"})}
            + absent() + getinfo(ethernet)
            + Invocations {ns({"-getautoproxyurl", ethernet}), ns({"-getwebproxy", ethernet}),
                ns({"-getsecurewebproxy", ethernet})}
            + desktops()));
    QCOMPARE(m_tools->secureWebProxy(wifi), (StandinTools::Proxy({true, "10.0.0.1", 3128})));
    QCOMPARE(m_tools->autoProxy(ethernet), (StandinTools::AutoProxy({false, localPAC})));
    QVERIFY(!QFile::exists(m_service->pacFilePath()));
    QCOMPARE(logMessages(), QStringList()); // no dirty flag, no line
}

void TestBlockingService::missingOrFailingToolIsNotReportedAsBlocking_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("expectedLine");
    // The first row's line ends with ": " because the system's own reason follows it.
    QTest::addRow("networksetup missing") << "missing"
                                          << "Failed to point the system proxy settings at the local proxy: "
                                             "networksetup could not be started: ";
    QTest::addRow("every set command fails")
        << "refused"
        << "Failed to point the system proxy settings at the local proxy: "
           "networksetup failed for every network service";
    QTest::addRow("no known service") << "none"
                                      << "Failed to point the system proxy settings at the local proxy: "
                                         "no known network service was found";
}

void TestBlockingService::missingOrFailingToolIsNotReportedAsBlocking()
{
    QFETCH(QString, situation);
    QFETCH(QString, expectedLine);
    // "missing" builds the service over a path with no file, "refused" makes every change fail,
    // and the third row lists only a service name the service never asks about.
    if (situation == QLatin1String("missing"))
        makeService(m_home->filePath("no-networksetup-here"));
    else if (situation == QLatin1String("refused"))
        m_tools->setRefuseChanges(true);
    else
        m_tools->setServices({"Bluetooth PAN"});
    QSignalSpy blockingChanges(m_service.get(), &BlockingService::isBlockingChanged);

    m_service->applyBlocking({"a.com"});
    const QStringList messages = logMessages();
    // One failure line and nothing else: no killall line, no "Soft-updated" line.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(expectedLine), qPrintable(messages.first()));
    // Delivers any posted state change, so the isBlocking check and the signal count cover queued
    // calls too.
    QCoreApplication::processEvents();
    QVERIFY(!m_service->isBlocking());
    QCOMPARE(blockingChanges.size(), 0);
    QVERIFY(!m_tools->invocations().contains(killall));
    // Records are written after the reads and before the first set (see
    // switchOnStopsWhenItCannotKeepItsRecords). So only in "refused", where the reads worked, is
    // the flag there.
    QCOMPARE(QFile::exists(m_service->dirtyFlagPath()), situation == QLatin1String("refused"));
}

void TestBlockingService::launchFailuresAreLogged()
{
    // A networksetup that disappears after the reads of the first switch-on,
    // and no killall at all.
    const QString wrapper = m_home->filePath("vanishing-networksetup");
    QFile script(wrapper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script calls networksetup from TESSARWIND_STANDIN_DIR with the same arguments, keeps its
    // exit status, and deletes itself after a -getautoproxyurl run, the last read for Wi-Fi. The
    // reads therefore work, and every set that follows has nothing to launch.
    script.write("#!/bin/sh\n\"" TESSARWIND_STANDIN_DIR "/networksetup\" \"$@\"\nstatus=$?\n"
                 "[ \"$1\" = -getautoproxyurl ] && rm -f \"$0\"\nexit $status\n");
    script.close();
    // Owner-only read, write and execute, so the service can run it.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_tools->setServices({wifi});
    makeService(wrapper, m_home->filePath("no-killall-here"));

    m_service->applyBlocking({"a.com"});
    const QStringList messages = logMessages();
    // 6 lines: one launch failure for each of switchOn's 5 sets, then the overall failure. killall
    // is never reached.
    QCOMPARE(messages.size(), 6);
    QVERIFY2(messages.at(0).startsWith(QStringLiteral(
                 "networksetup failed to launch: [\"-setautoproxystate\", \"Wi-Fi\", \"off\"] — ")),
        qPrintable(messages.at(0)));
    QVERIFY(messages.at(0).size() > 70); // the system's description follows
    QVERIFY2(messages.at(1).startsWith(
                 QStringLiteral("networksetup failed to launch: [\"-setwebproxy\", \"Wi-Fi\", "
                                "\"127.0.0.1\", \"%1\"] — ")
                     .arg(port())),
        qPrintable(messages.at(1)));
    QVERIFY(messages.at(5).startsWith("Failed to point the system proxy settings at the local proxy: "));
}

void TestBlockingService::switchOnStopsWhenItCannotKeepItsRecords_data()
{
    // Which path is made unwritable: true blocks the dirty flag, false blocks the saved copy.
    QTest::addColumn<bool>("flag"); // the dirty flag cannot be written, else the saved copy
    QTest::addColumn<QString>("reason");
    QTest::addRow("the copy of the user's settings") << false << "the settings of Wi-Fi could not be kept: ";
    QTest::addRow("the dirty flag") << true << "the dirty flag could not be written: ";
}

void TestBlockingService::switchOnStopsWhenItCannotKeepItsRecords()
{
    QFETCH(bool, flag);
    QFETCH(QString, reason);
    m_tools->setWebProxy(wifi, {true, "10.0.0.1", 3128});
    // A folder where the file belongs: no write can replace it.
    const QString blocked = flag ? m_service->dirtyFlagPath() : m_service->savedSettingsPath();
    QVERIFY(QDir().mkpath(blocked));
    QSignalSpy blockingChanges(m_service.get(), &BlockingService::isBlockingChanged);

    m_service->applyBlocking({"a.com"});
    const QStringList messages = logMessages();
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().startsWith(
                 "Failed to point the system proxy settings at the local proxy: " + reason + blocked + ": "),
        qPrintable(messages.first()));
    // Only reads(wifi): a failure to keep records stops the switch-on before any set command.
    QCOMPARE(m_tools->invocations(), reads(wifi)); // nothing was switched
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({true, "10.0.0.1", 3128})));
    // In both rows, no saved copy is left behind as a file.
    QVERIFY(!QFileInfo(m_service->savedSettingsPath()).isFile());
    QCoreApplication::processEvents();
    QVERIFY(!m_service->isBlocking());
    QCOMPARE(blockingChanges.size(), 0);

    // Once the files can be written, the settings are read again and switched.
    QVERIFY(QDir(blocked).removeRecursively());
    // A different server this time, so the restore at the end shows that the second switch-on read
    // the settings anew.
    m_tools->setWebProxy(wifi, {true, "10.0.0.2", 3128});
    m_tools->clearInvocations();
    m_service->applyBlocking({"a.com"});
    m_service->waitUntilIdle();
    // 4 reads plus 5 sets make the first 9 runs.
    QCOMPARE(m_tools->invocations().mid(0, 9), reads(wifi) + switchOn(wifi, port()));
    QVERIFY(QFileInfo(m_service->dirtyFlagPath()).isFile());
    QTRY_VERIFY(m_service->isBlocking());
    m_service->removeBlocking();
    m_service->waitUntilIdle();
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({true, "10.0.0.2", 3128})));
}

void TestBlockingService::applyThenRemoveInQuickSuccession()
{
    m_tools->setWebProxy(wifi, {true, "10.0.0.1", 3128});
    // Queued back to back, with no waiting in between.
    m_service->applyBlocking({"a.com"});
    m_service->removeBlocking();
    m_service->waitUntilIdle();
    // Both requests ran, in the order they were made.
    QCOMPARE(logMessages(),
        (QStringList({"Killed Safari WebKit.Networking process to force proxy refresh",
            "Soft-updated to 1 blocked domains (proxy stays active)",
            "Removed blocking, restored original proxy settings"})));
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({true, "10.0.0.1", 3128})));
    QVERIFY(!QFile::exists(m_service->dirtyFlagPath()));
    QVERIFY(m_server->blockedDomains().isEmpty());
    // The published state ends as the last request left it: the queue posted
    // its copies before it went idle, and they are delivered here.
    QCoreApplication::sendPostedEvents(m_service.get(), QEvent::MetaCall);
    QVERIFY(!m_service->isBlocking());
}

void TestBlockingService::quitCleanUpRunsAfterPendingWorkAndStopsLaterSwitchOns()
{
    m_tools->setWebProxy(wifi, {true, "10.0.0.1", 3128});
    m_service->applyBlocking({"a.com"});
    // Straight away, before the switch-on has had its turn.
    m_service->cleanupOnQuit();
    QVERIFY(!m_service->isBlocking());
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({true, "10.0.0.1", 3128})));
    // Ethernet, which the switch-on had pointed at the local proxy, is back to off with no server.
    QCOMPARE(m_tools->webProxy(ethernet), (StandinTools::Proxy({false, "", 0})));
    QVERIFY(!QFile::exists(m_service->dirtyFlagPath()));
    QCOMPARE(logMessages(),
        (QStringList({"Killed Safari WebKit.Networking process to force proxy refresh",
            "Soft-updated to 1 blocked domains (proxy stays active)", "Cleaned up proxy on app quit"})));

    // A decision that comes in after the quit clean-up changes nothing.
    m_tools->clearInvocations();
    // After a quit clean-up, further switch-ons make no runs and block nothing.
    m_service->applyBlocking({"b.com"});
    m_service->waitUntilIdle();
    QCOMPARE(m_tools->invocations(), Invocations());
    QVERIFY(m_server->blockedDomains().isEmpty());
    // The switch-on's copy, posted before the clean-up, arrives now.
    QCoreApplication::sendPostedEvents(m_service.get(), QEvent::MetaCall);
    QVERIFY(!m_service->isBlocking()); // the older queued copy did not win

    // A second clean-up does nothing.
    m_service->cleanupOnQuit();
    QCOMPARE(logMessages(), QStringList());
    QCOMPARE(m_tools->invocations(), Invocations());
}

void TestBlockingService::signOutCleanUpLeavesLaterSwitchOnsWorking()
{
    m_service->applyBlocking({"a.com"});
    // The sign-out reason still restores the settings at once, as the next check shows.
    m_service->cleanupOnQuit(BlockingService::CleanupReason::SignOut);
    QCOMPARE(m_tools->webProxy(wifi), (StandinTools::Proxy({false, "", 0})));
    // Unlike after a quit, a later switch-on runs as usual.
    m_service->applyBlocking({"b.com"});
    m_service->waitUntilIdle();
    QCOMPARE(m_tools->webProxy(wifi).server, QStringLiteral("127.0.0.1"));
    QTRY_VERIFY(m_service->isBlocking());
}

// Builds main with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestBlockingService)
#include "tst_blockingservice.moc"
