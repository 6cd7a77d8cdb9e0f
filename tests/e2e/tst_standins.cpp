// The outside-program runner and the networksetup and killall stand-ins that
// the blocking tests rely on.

#include "platform/ProcessRunner.h"
#include "support/StandinTools.h"
#include "support/TempHome.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

class TestStandins : public QObject
{
    Q_OBJECT

private slots:
    void runnerKeepsEachArgumentWhole();
    void launchFailureIsTellableFromFailedRun();
    void toolPathsFollowEnvironment();
    void helpersInstalledBesideTheProgramComeFirst_data();
    void helpersInstalledBesideTheProgramComeFirst();
    void readCommandsPrintTheToolsLines_data();
    void readCommandsPrintTheToolsLines();
    void setCommandsChangeTheKeptState();
    void unknownServiceAndBadParametersFail_data();
    void unknownServiceAndBadParametersFail();
    void refusedChangesFailAndChangeNothing();
    void killallRecordsAndAnswersLikeTheRealTool();
    void toolsRecordNothingUnlessTold_data();
    void toolsRecordNothingUnlessTold();

private:
    ProcessResult networksetup(const QStringList &arguments)
    {
        return ProcessRunner::run(StandinTools::networksetupProgram(), arguments,
            ProcessRunner::CaptureOutput | ProcessRunner::CaptureError);
    }
};

void TestStandins::runnerKeepsEachArgumentWhole()
{
    TempHome home;
    StandinTools tools(home.path());
    // The value mixes quotes, a command separator and a command substitution. If any step handed
    // it to a shell, the touch would create "owned" inside the temporary home.
    const QString hostile = QStringLiteral("Wi-Fi\"; touch %1/owned; echo \"$(id)").arg(home.path());
    const ProcessResult result = networksetup({QStringLiteral("-getinfo"), hostile});
    QCOMPARE(result.outcome, ProcessResult::Outcome::Finished);
    QVERIFY(result.exitCode != 0); // no service has that name
    QVERIFY(!QFile::exists(home.filePath("owned")));
    // Exactly one call is logged, and the whole value is its third element, so the list was not
    // split or rejoined on the way.
    QCOMPARE(tools.invocations(),
        QList<QStringList>({{QStringLiteral("networksetup"), QStringLiteral("-getinfo"), hostile}}));
}

void TestStandins::launchFailureIsTellableFromFailedRun()
{
    TempHome home;
    // A path with no program yields FailedToStart and a message, not Finished with a non-zero
    // code, so callers can tell a missing tool from a tool that ran and failed.
    const ProcessResult missing = ProcessRunner::run(home.filePath("no-such-program"), {});
    QCOMPARE(missing.outcome, ProcessResult::Outcome::FailedToStart);
    QVERIFY(!missing.started());
    QVERIFY(!missing.errorString.isEmpty());

    StandinTools tools(home.path());
    const ProcessResult failed = networksetup({QStringLiteral("-getinfo"), QStringLiteral("Ethernet")});
    QVERIFY(failed.started());
    QCOMPARE(failed.outcome, ProcessResult::Outcome::Finished);
    QCOMPARE(failed.exitCode, 4);
    QVERIFY(!failed.succeeded());

    // Output that is not asked for goes to the null device.
    const ProcessResult quiet = ProcessRunner::run(StandinTools::networksetupProgram(),
        {QStringLiteral("-getwebproxy"), QStringLiteral("Wi-Fi")}, ProcessRunner::CaptureNothing);
    // With CaptureNothing the run still reports success, and standardOutput stays empty even
    // though the command prints lines.
    QVERIFY(quiet.succeeded());
    QVERIFY(quiet.standardOutput.isEmpty());
}

void TestStandins::toolPathsFollowEnvironment()
{
    QCOMPARE(ProcessRunner::networksetupPath(), QStringLiteral(TESSARWIND_STANDIN_DIR "/networksetup"));
    QCOMPARE(ProcessRunner::killallPath(), QStringLiteral(TESSARWIND_STANDIN_DIR "/killall"));
    // The overrides take effect on the next call with no other step, so the path is read from the
    // environment at call time.
    qputenv("TESSARWIND_NETWORKSETUP", "/opt/elsewhere/networksetup");
    qputenv("TESSARWIND_KILLALL", "/opt/elsewhere/killall");
    QCOMPARE(ProcessRunner::networksetupPath(), QStringLiteral("/opt/elsewhere/networksetup"));
    QCOMPARE(ProcessRunner::killallPath(), QStringLiteral("/opt/elsewhere/killall"));
    qunsetenv("TESSARWIND_NETWORKSETUP");
    qunsetenv("TESSARWIND_KILLALL");
}

void TestStandins::helpersInstalledBesideTheProgramComeFirst_data()
{
    // Files under a temporary prefix, the program's folder in it, and where
    // the helper is expected: under the prefix, or (empty) in the build tree.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("executables");
    QTest::addColumn<QStringList>("otherFiles");
    QTest::addColumn<QString>("programFolder");
    QTest::addColumn<QString>("expected");
    // The helper location is relative to the prefix: "bin/" plus the build's helper folder, given
    // relative to the program folder, with a trailing slash. Expected paths go through
    // QDir::cleanPath, so any "." or ".." in that part is folded before comparing.
    const QString helpers = QStringLiteral("bin/" TESSARWIND_HELPER_DIR_FROM_BINDIR "/");
    QTest::addRow("installed networksetup")
        << "networksetup" << QStringList {"bin/tessarwind", helpers + "networksetup", helpers + "killall"}
        << QStringList() << "bin" << QDir::cleanPath(helpers + "networksetup");
    QTest::addRow("installed killall") << "killall" << QStringList {"bin/tessarwind", helpers + "killall"}
                                       << QStringList() << "bin" << QDir::cleanPath(helpers + "killall");
    // With no helpers beside the program, the lookup falls back to the build tree.
    QTest::addRow("installed without its helpers")
        << "networksetup" << QStringList {"bin/tessarwind"} << QStringList() << "bin" << QString();
    // The file is present but lacks the owner execute bit, so it is passed over.
    QTest::addRow("a helper that cannot run") << "networksetup" << QStringList {"bin/tessarwind"}
                                              << QStringList {helpers + "networksetup"} << "bin" << QString();
    // Creating "killall/x" makes a folder where the helper would be. A folder is not taken as the
    // helper even if it is executable.
    QTest::addRow("a folder in the helper's place")
        << "killall" << QStringList {"bin/tessarwind"} << QStringList {helpers + "killall/x"} << "bin"
        << QString();
    // The helper exists under bin/, but the program folder is usr/bin. The search is relative to
    // the program folder, so it misses the helper and falls back.
    QTest::addRow("a program under another prefix")
        << "networksetup" << QStringList {helpers + "networksetup"} << QStringList() << "usr/bin"
        << QString();
}

void TestStandins::helpersInstalledBesideTheProgramComeFirst()
{
    QFETCH(QString, name);
    QFETCH(QStringList, executables);
    QFETCH(QStringList, otherFiles);
    QFETCH(QString, programFolder);
    QFETCH(QString, expected);
    QTemporaryDir prefix;
    // Every listed file is created empty, with its parent folders made first.
    for (const QString &file : executables + otherFiles) {
        const QString path = QDir::cleanPath(prefix.filePath(file));
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile created(path);
        QVERIFY(created.open(QIODevice::WriteOnly));
        // Only entries in executables get the owner execute bit; files in otherFiles stay
        // non-executable.
        if (executables.contains(file))
            created.setPermissions(created.permissions() | QFileDevice::ExeOwner);
    }
    // The program folder is made even when no file lies in it, as in the usr/bin row.
    QVERIFY(QDir().mkpath(prefix.filePath(programFolder)));
    const QString found = ProcessRunner::helperPath(name, prefix.filePath(programFolder));
    QCOMPARE(found,
        expected.isEmpty() ? QStringLiteral(TESSARWIND_STANDIN_DIR "/") + name : prefix.filePath(expected));
    // A program without a known folder: the build tree.
    QCOMPARE(ProcessRunner::helperPath(name, QString()), QStringLiteral(TESSARWIND_STANDIN_DIR "/") + name);
}

void TestStandins::readCommandsPrintTheToolsLines_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("expected");
    QTest::addRow("web proxy off") << "-getwebproxy"
                                   << "Enabled: No\nServer: \nPort: 0\nAuthenticated Proxy Enabled: 0\n";
    QTest::addRow("secure web proxy on") << "-getsecurewebproxy"
                                         << "Enabled: Yes\nServer: 10.0.0.1\nPort: 3128\n"
                                            "Authenticated Proxy Enabled: 0\n";
    QTest::addRow("automatic proxy") << "-getautoproxyurl"
                                     << "URL: http://wpad.example/proxy.pac\nEnabled: Yes\n";
}

void TestStandins::readCommandsPrintTheToolsLines()
{
    QFETCH(QString, command);
    QFETCH(QString, expected);
    TempHome home;
    StandinTools tools(home.path());
    // Only the secure and automatic proxies are set, so the "web proxy off" row sees the defaults:
    // Enabled: No, an empty server and port 0.
    tools.setSecureWebProxy("Wi-Fi", {true, "10.0.0.1", 3128});
    tools.setAutoProxy("Wi-Fi", {true, "http://wpad.example/proxy.pac"});
    const ProcessResult result = networksetup({command, QStringLiteral("Wi-Fi")});
    QVERIFY(result.succeeded());
    QCOMPARE(QString::fromUtf8(result.standardOutput), expected);

    // A service without an automatic proxy URL prints "(null)".
    tools.setAutoProxy("Wi-Fi", {});
    QCOMPARE(QString::fromUtf8(networksetup({"-getautoproxyurl", "Wi-Fi"}).standardOutput),
        QStringLiteral("URL: (null)\nEnabled: No\n"));
}

void TestStandins::setCommandsChangeTheKeptState()
{
    TempHome home;
    StandinTools tools(home.path());
    tools.setServices({"Wi-Fi", "USB 10/100/1000 LAN"});
    const QString lan = QStringLiteral("USB 10/100/1000 LAN");

    // Setting a server switches the proxy on, as the real tool does.
    QVERIFY(networksetup({"-setwebproxy", lan, "127.0.0.1", "19384"}).succeeded());
    QCOMPARE(tools.webProxy(lan), StandinTools::Proxy({true, "127.0.0.1", 19384}));
    QVERIFY(networksetup({"-setwebproxystate", lan, "off"}).succeeded());
    QCOMPARE(tools.webProxy(lan), StandinTools::Proxy({false, "127.0.0.1", 19384}));
    // An empty server with port 0 is accepted and still switches the secure proxy on.
    QVERIFY(networksetup({"-setsecurewebproxy", lan, "", "0"}).succeeded());
    QCOMPARE(tools.secureWebProxy(lan), StandinTools::Proxy({true, "", 0}));
    QVERIFY(networksetup({"-setsecurewebproxystate", lan, "off"}).succeeded());
    QVERIFY(networksetup({"-setautoproxyurl", lan, "file:///x.pac"}).succeeded());
    QCOMPARE(tools.autoProxy(lan), StandinTools::AutoProxy({true, "file:///x.pac"}));
    // Turning the state off keeps the stored URL and only clears the flag.
    QVERIFY(networksetup({"-setautoproxystate", lan, "off"}).succeeded());
    QCOMPARE(tools.autoProxy(lan), StandinTools::AutoProxy({false, "file:///x.pac"}));
    // The other service is untouched.
    QCOMPARE(tools.webProxy("Wi-Fi"), StandinTools::Proxy());
}

void TestStandins::unknownServiceAndBadParametersFail_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::addRow("unknown service") << QStringList {"-getinfo", "Thunderbolt Bridge"}
                                     << "Thunderbolt Bridge is not a recognized network service.\n"
                                        "** Error: The parameters were not valid.\n";
    QTest::addRow("unknown service, set") << QStringList {"-setwebproxystate", "iPhone USB", "on"}
                                          << "iPhone USB is not a recognized network service.\n"
                                             "** Error: The parameters were not valid.\n";
    QTest::addRow("bad state") << QStringList {"-setwebproxystate", "Wi-Fi", "maybe"}
                               << "** Error: The parameters were not valid.\n";
    QTest::addRow("bad port") << QStringList {"-setwebproxy", "Wi-Fi", "127.0.0.1", "http"}
                              << "** Error: The parameters were not valid.\n";
}

void TestStandins::unknownServiceAndBadParametersFail()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    TempHome home;
    StandinTools tools(home.path());
    // Each row must finish with a non-zero exit. The error text goes to standard output, not
    // standard error, and is checked exactly.
    const ProcessResult result = networksetup(arguments);
    QCOMPARE(result.outcome, ProcessResult::Outcome::Finished);
    QVERIFY(result.exitCode != 0);
    QCOMPARE(QString::fromUtf8(result.standardOutput), expected);
    // Wi-Fi's web proxy keeps its defaults, including the rows that name Wi-Fi but give a bad
    // state or port.
    QCOMPARE(tools.webProxy("Wi-Fi"), StandinTools::Proxy());
}

void TestStandins::refusedChangesFailAndChangeNothing()
{
    TempHome home;
    StandinTools tools(home.path());
    // With changes refused, set commands exit non-zero and leave the kept state as it was, while
    // get commands still succeed.
    tools.setRefuseChanges(true);
    const ProcessResult result = networksetup({"-setwebproxy", "Wi-Fi", "127.0.0.1", "19384"});
    QVERIFY(result.started());
    QVERIFY(result.exitCode != 0);
    QCOMPARE(tools.webProxy("Wi-Fi"), StandinTools::Proxy());
    // Reading still works.
    QVERIFY(networksetup({"-getinfo", "Wi-Fi"}).succeeded());
}

void TestStandins::killallRecordsAndAnswersLikeTheRealTool()
{
    TempHome home;
    StandinTools tools(home.path());
    const QStringList arguments {"-9", "com.apple.WebKit.Networking"};
    ProcessResult result
        = ProcessRunner::run(ProcessRunner::killallPath(), arguments, ProcessRunner::CaptureError);
    // When no process is listed as running, killall exits 1 and prints its message on standard
    // error.
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.standardError, QByteArray("No matching processes belonging to you were found\n"));

    // Naming the process in TESSARWIND_KILLALL_RUNNING lets the same call succeed. The variable is
    // unset right after, so it does not leak into later runs.
    qputenv("TESSARWIND_KILLALL_RUNNING", "com.apple.WebKit.Networking");
    result = ProcessRunner::run(ProcessRunner::killallPath(), arguments, ProcessRunner::CaptureError);
    QVERIFY(result.succeeded());
    qunsetenv("TESSARWIND_KILLALL_RUNNING");

    const QStringList logged {"killall", "-9", "com.apple.WebKit.Networking"};
    // Both calls are logged with the program name first, the matched one and the unmatched one
    // alike.
    QCOMPARE(tools.invocations(), QList<QStringList>({logged, logged}));
}

void TestStandins::toolsRecordNothingUnlessTold_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("logVariable");
    QTest::newRow("networksetup") << StandinTools::networksetupProgram()
                                  << QStringList {"-setwebproxystate", "Wi-Fi", "off"}
                                  << QByteArray("TESSARWIND_NETWORKSETUP_LOG");
    QTest::newRow("killall") << ProcessRunner::killallPath() << QStringList {"-9", "Safari"}
                             << QByteArray("TESSARWIND_KILLALL_LOG");
}

void TestStandins::toolsRecordNothingUnlessTold()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, logVariable);
    TempHome home;
    StandinTools tools(home.path());
    // Any existing log is removed and the variable is unset, so a log found afterwards could only
    // come from this run.
    QFile::remove(tools.logPath());
    qunsetenv(logVariable.constData());

    // The result is ignored; the test only looks at files the run leaves behind.
    ProcessRunner::run(program, arguments, ProcessRunner::CaptureError);
    QStringList files;
    // Hidden files are walked too, since the log lies under a dot folder. Their relative paths
    // make up the failure message.
    QDirIterator it(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(home.path()).relativeFilePath(it.next()));
    QVERIFY2(
        !files.contains(QStringLiteral(".tessarwind-standin/invocations.log")), qPrintable(files.join(' ')));
    QVERIFY(!QFile::exists(tools.logPath()));
}

QTEST_GUILESS_MAIN(TestStandins)
#include "tst_standins.moc"
