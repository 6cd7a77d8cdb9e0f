// Switching the system proxy settings on and off, ended by a crash at every
// point: the program running BlockingService is killed by the networksetup
// stand-in at its N-th run, for every N in turn, and the next launch's
// clean-up must give back exactly the user's own settings.

#include "support/StandinTools.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Proxy = StandinTools::Proxy;
using AutoProxy = StandinTools::AutoProxy;

struct ServiceSettings
{
    QString name;
    Proxy web;
    Proxy secureWeb;
    AutoProxy autoProxy;
};

// A proxy on, a proxy off that remembers its server, an automatic proxy on
// with everything else off.
const QList<ServiceSettings> originals {
    {"Wi-Fi", {true, "10.0.0.1", 3128}, {false, "proxy.example", 8080}, {false, ""}},
    {"Ethernet", {false, "", 0}, {true, "10.0.0.2", 8443}, {true, "http://wpad.example/proxy.pac"}},
};

} // namespace

class TestBlockingCrash : public QObject
{
    Q_OBJECT

private slots:
    void everyCrashPointIsRepairedAtTheNextLaunch_data();
    void everyCrashPointIsRepairedAtTheNextLaunch();
};

namespace {

// One machine of its own: a home folder with the stand-in's state and log.
struct Machine
{
    QTemporaryDir home;
    std::unique_ptr<StandinTools> tools;
    QProcessEnvironment environment;
    QString failure; // what went wrong, empty when all is well

    Machine()
        : tools(std::make_unique<StandinTools>(home.path()))
        , environment(QProcessEnvironment::systemEnvironment())
    {
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        environment.insert("TESSARWIND_NETWORKSETUP_STATE", tools->statePath());
        environment.insert("TESSARWIND_NETWORKSETUP_LOG", tools->logPath());
        environment.insert("TESSARWIND_KILLALL_LOG", tools->logPath());
    }

    // Runs the steps in a process of their own; with killAt, the networksetup
    // stand-in kills it at that run of the last step. Gives how it ended.
    QProcess::ExitStatus runSteps(const QStringList &steps, int killAt = 0) const
    {
        QStringList arguments;
        if (killAt > 0)
            arguments << QStringLiteral("--kill-at") << QString::number(killAt);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(TESSARWIND_BLOCKINGSTEPS), arguments + steps);
        if (!process.waitForFinished(120000))
            qFatal("blockingsteps did not end");
        return process.exitStatus();
    }
};

void setOriginals(StandinTools &tools)
{
    QStringList names;
    for (const ServiceSettings &service : originals)
        names << service.name;
    tools.setServices(names);
    for (const ServiceSettings &service : originals) {
        tools.setWebProxy(service.name, service.web);
        tools.setSecureWebProxy(service.name, service.secureWeb);
        tools.setAutoProxy(service.name, service.autoProxy);
    }
}

// Empty when the settings are the originals, else what differs.
QString differences(const StandinTools &tools)
{
    QStringList lines;
    const auto describe = [](const Proxy &proxy) {
        return QStringLiteral("%1 %2:%3").arg(proxy.enabled ? "on" : "off", proxy.server).arg(proxy.port);
    };
    for (const ServiceSettings &service : originals) {
        if (tools.webProxy(service.name) != service.web)
            lines << service.name + " web " + describe(tools.webProxy(service.name));
        if (tools.secureWebProxy(service.name) != service.secureWeb)
            lines << service.name + " secure " + describe(tools.secureWebProxy(service.name));
        const AutoProxy autoProxy = tools.autoProxy(service.name);
        if (autoProxy != service.autoProxy)
            lines << service.name + " auto " + (autoProxy.enabled ? "on " : "off ") + autoProxy.url;
    }
    return lines.join(QStringLiteral("; "));
}

// A crash at the killAt-th run, then the next launch; what went wrong.
QString crashAndRelaunch(
    const Machine &machine, const QStringList &before, const QStringList &steps, int killAt)
{
    if (!before.isEmpty() && machine.runSteps(before) != QProcess::NormalExit)
        return QStringLiteral("the steps before crashed");
    if (machine.runSteps(steps, killAt) != QProcess::CrashExit)
        return QStringLiteral("not killed");
    // Whatever may differ from the user's settings is flagged for the
    // force-quit recovery at launch.
    const QString dirtyFlag = machine.home.filePath(".tessarwind/.dirty");
    const QString changed = differences(*machine.tools);
    if (!changed.isEmpty() && !QFile::exists(dirtyFlag))
        return QStringLiteral("no dirty flag with: ") + changed;
    if (machine.runSteps({"stale"}) != QProcess::NormalExit)
        return QStringLiteral("the next launch crashed");
    const QString left = differences(*machine.tools);
    if (!left.isEmpty())
        return QStringLiteral("after the next launch: ") + left;
    if (QFile::exists(dirtyFlag) || QFile::exists(machine.home.filePath(".tessarwind/saved-proxy.json")))
        return QStringLiteral("flag or saved copy left after the next launch");
    return {};
}

} // namespace

void TestBlockingCrash::everyCrashPointIsRepairedAtTheNextLaunch_data()
{
    // Steps run to the end in one process first (a crash ends it), then the
    // steps of a second process, killed during the last one.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("steps");
    QTest::addRow("switch-on") << QStringList() << QStringList {"apply"};
    QTest::addRow("re-apply") << QStringList() << QStringList {"apply", "apply"};
    QTest::addRow("restore") << QStringList() << QStringList {"apply", "remove"};
    QTest::addRow("stale clean-up") << QStringList {"apply"} << QStringList {"stale"};
}

void TestBlockingCrash::everyCrashPointIsRepairedAtTheNextLaunch()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, steps);

    // How many runs of networksetup the last step makes when nothing fails.
    int runs = 0;
    {
        Machine machine;
        setOriginals(*machine.tools);
        if (!before.isEmpty())
            QCOMPARE(machine.runSteps(before), QProcess::NormalExit);
        QCOMPARE(machine.runSteps(steps, 1000000), QProcess::NormalExit);
        QFile counter(machine.home.filePath("networksetup-runs"));
        QVERIFY(counter.open(QIODevice::ReadOnly));
        runs = counter.readAll().toInt();
        QVERIFY(runs > 0);
    }

    // Every crash point on a machine of its own, a few at a time.
    std::vector<std::unique_ptr<Machine>> machines;
    for (int killAt = 1; killAt <= runs; ++killAt) {
        machines.push_back(std::make_unique<Machine>());
        setOriginals(*machines.back()->tools);
    }
    std::atomic<int> next {0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            for (int index = next++; index < runs; index = next++)
                machines[index]->failure = crashAndRelaunch(*machines[index], before, steps, index + 1);
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    QStringList failures;
    for (int index = 0; index < runs; ++index) {
        if (!machines[index]->failure.isEmpty())
            failures << QStringLiteral("killed at run %1 of %2: %3")
                            .arg(index + 1)
                            .arg(runs)
                            .arg(machines[index]->failure);
    }
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestBlockingCrash)
#include "tst_blockingcrash.moc"
