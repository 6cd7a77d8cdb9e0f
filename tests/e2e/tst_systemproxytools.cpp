// The in-memory proxy tools that the engine, application and screen tests use
// against the networksetup and killall programs: the same commands on the
// same machine give the same exit statuses, the same lines and the same
// settings, and are recorded alike.

#include "platform/SystemProxyTools.h"
#include "support/StandinTools.h"
#include "support/TempHome.h"

#include <QTest>

using Commands = QList<QStringList>;

// A data-driven test runs each row's commands against two StandinTools that share one temporary
// home folder: one in InMemory mode and one in Programs mode. Both start from the same services,
// the same Ethernet web proxy and the same refusal and running-process settings. Each command goes
// through SystemProxyTools on both sides, and the outcome, exit code and captured output must
// match command by command. Then the recorded invocations and every service's web, secure web and
// automatic proxy settings must match too.
class TestSystemProxyTools : public QObject
{
    Q_OBJECT

private slots:
    void answersAsThePrograms_data();
    void answersAsThePrograms();
};

// Each row gives whether changes are refused, which processes count as running, and the commands
// to run in order, each as a program name followed by its arguments.
void TestSystemProxyTools::answersAsThePrograms_data()
{
    QTest::addColumn<bool>("refuseChanges");
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<Commands>("commands");

    const QString wifi = QStringLiteral("Wi-Fi");
    QTest::addRow("reading fresh services")
        << false << QStringList()
        << Commands {{"networksetup", "-listallnetworkservices"}, {"networksetup", "-getinfo", wifi},
               {"networksetup", "-getinfo", "Ethernet"}, {"networksetup", "-getwebproxy", wifi},
               {"networksetup", "-getsecurewebproxy", "Ethernet"},
               {"networksetup", "-getautoproxyurl", wifi}};
    // The bad commands are an empty argument list, an unknown service, an unknown option, missing
    // parameters, a port above 65535 or not a number, a state of "yes" and an extra argument; the
    // final read makes any change they caused part of the comparison.
    QTest::addRow("unknown service, command or parameters")
        << false << QStringList()
        << Commands {{"networksetup"}, {"networksetup", "-getinfo", "Bluetooth PAN"},
               {"networksetup", "-setwebproxy", "Bluetooth PAN", "127.0.0.1", "1"},
               {"networksetup", "-frobnicate", wifi}, {"networksetup", "-getwebproxy"},
               {"networksetup", "-setwebproxy", wifi, "127.0.0.1"},
               {"networksetup", "-setwebproxy", wifi, "127.0.0.1", "70000"},
               {"networksetup", "-setwebproxy", wifi, "127.0.0.1", "port"},
               {"networksetup", "-setwebproxystate", wifi, "yes"},
               {"networksetup", "-setautoproxyurl", wifi, "a", "b"}, {"networksetup", "-getwebproxy", wifi}};
    // An empty server with port 0 is sent as the last set, so both tools must agree on how such a
    // server reads back.
    QTest::addRow("setting a server switches it on")
        << false << QStringList()
        << Commands {{"networksetup", "-setwebproxy", wifi, "127.0.0.1", "19384"},
               {"networksetup", "-getwebproxy", wifi}, {"networksetup", "-setwebproxystate", wifi, "off"},
               {"networksetup", "-getwebproxy", wifi},
               {"networksetup", "-setsecurewebproxy", "Ethernet", "proxy.example", "8080", "on", "me", "pw"},
               {"networksetup", "-getsecurewebproxy", "Ethernet"},
               {"networksetup", "-setsecurewebproxy", "Ethernet", "", "0"},
               {"networksetup", "-getsecurewebproxy", "Ethernet"}};
    // "(null)" is passed as the URL, so how that value reads back is compared.
    QTest::addRow("automatic proxy") << false << QStringList()
                                     << Commands {{"networksetup", "-setautoproxyurl", wifi,
                                                      "http://wpad.example/proxy.pac"},
                                            {"networksetup", "-getautoproxyurl", wifi},
                                            {"networksetup", "-setautoproxystate", wifi, "off"},
                                            {"networksetup", "-getautoproxyurl", wifi},
                                            {"networksetup", "-setautoproxyurl", wifi, "(null)"},
                                            {"networksetup", "-getautoproxyurl", wifi}};
    // A well-formed set and a short one are both sent while changes are refused, so both kinds of
    // failure are compared.
    QTest::addRow("changes refused") << true << QStringList()
                                     << Commands {
                                            {"networksetup", "-setwebproxy", wifi, "127.0.0.1", "19384"},
                                            {"networksetup", "-setwebproxy", wifi, "127.0.0.1"},
                                            {"networksetup", "-setautoproxystate", wifi, "on"},
                                            {"networksetup", "-getwebproxy", wifi}};
    QTest::addRow("killall, nothing running")
        << false << QStringList()
        << Commands {{"killall", "-9", "com.apple.WebKit.Networking"}, {"killall", "-9"}};
    // The commands are one with the running name, one with a name that is not running, and one
    // with both names, so a partly matching kill is compared as well.
    QTest::addRow("killall, the named process running")
        << false << QStringList({"com.apple.WebKit.Networking"})
        << Commands {{"killall", "-9", "com.apple.WebKit.Networking"}, {"killall", "Finder"},
               {"killall", "Finder", "com.apple.WebKit.Networking"}};
}

void TestSystemProxyTools::answersAsThePrograms()
{
    QFETCH(bool, refuseChanges);
    QFETCH(QStringList, running);
    QFETCH(Commands, commands);

    // Both read the same environment: the programs' state and log sit in one
    // folder, which the in-memory machine never writes.
    TempHome home;
    // Both instances use the same home path, so any difference comes from the mode alone.
    StandinTools memory(home.path(), StandinTools::Mode::InMemory);
    StandinTools programs(home.path(), StandinTools::Mode::Programs);
    const QStringList services {"Wi-Fi", "Ethernet"};
    for (StandinTools *tools : {&memory, &programs}) {
        tools->setServices(services);
        // Ethernet starts with a web proxy switched on, so reads of a service that is already set
        // are compared as well as reads of fresh ones.
        tools->setWebProxy("Ethernet", {true, "10.0.0.1", 3128});
        tools->setRefuseChanges(refuseChanges);
        tools->setRunningProcesses(running);
    }

    for (const QStringList &command : commands) {
        const QStringList arguments = command.mid(1);
        const auto run = [&](StandinTools &tools) {
            SystemProxyTools &system = tools.systemTools();
            // Any command not named killall goes to networksetup, with its output captured so that
            // standardOutput can be compared.
            return command.first() == QLatin1String("killall")
                ? system.runKillall(arguments)
                : system.runNetworksetup(arguments, SystemProxyTools::Output::Capture);
        };
        const ProcessResult expected = run(programs);
        const ProcessResult actual = run(memory);
        // The command joined by spaces labels every failure message below.
        const QByteArray what = command.join(u' ').toUtf8();
        QVERIFY2(actual.outcome == expected.outcome, what.constData());
        QVERIFY2(actual.exitCode == expected.exitCode,
            what + ": exit " + QByteArray::number(actual.exitCode) + ", not "
                + QByteArray::number(expected.exitCode));
        QVERIFY2(actual.standardOutput == expected.standardOutput,
            what + ":\n" + actual.standardOutput + "not\n" + expected.standardOutput);
    }

    // The whole lists are compared, so every call must be recorded alike and in the same order.
    QCOMPARE(memory.invocations(), programs.invocations());
    // Services that no command touched are checked too, which catches a change made to the wrong
    // service.
    for (const QString &service : services) {
        QCOMPARE(memory.webProxy(service), programs.webProxy(service));
        QCOMPARE(memory.secureWebProxy(service), programs.secureWebProxy(service));
        QCOMPARE(memory.autoProxy(service), programs.autoProxy(service));
    }
    // Clearing must leave the in-memory record empty.
    memory.clearInvocations();
    QVERIFY(memory.invocations().isEmpty());
}

QTEST_GUILESS_MAIN(TestSystemProxyTools)
#include "tst_systemproxytools.moc"
