// Runs BlockingService's operations in a process of its own, in the order
// given, so that a test can end the process at any point in between:
//
//   blockingsteps [--kill-at N] STEP...
//
// STEP is apply (switch on with one blocked domain), remove, quit (the
// clean-up on quit) or stale (the clean-up at launch). With --kill-at, the
// networksetup program ends this process at its N-th run during the last
// step (counted in $HOME/networksetup-runs). The process ends without any
// clean-up of its own, as after a crash. The home folder is $HOME.

#include "blocking/BlockedPageServer.h"
#include "blocking/BlockingService.h"
#include "blocking/ProxyLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList steps = app.arguments().mid(1);
    QString killAt;
    if (steps.size() >= 2 && steps.first() == QLatin1String("--kill-at")) {
        killAt = steps.at(1);
        steps = steps.mid(2);
    }
    const QString home = QDir::homePath();
    ProxyLogger logger(home + QStringLiteral("/blockingsteps.log"));
    // Not listening: only its port is written into the settings.
    BlockedPageServer server(19384, logger);
    BlockingService service(home, server, logger);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (i == steps.size() - 1 && !killAt.isEmpty()) {
            const QString counter = home + QStringLiteral("/networksetup-runs");
            QFile::remove(counter);
            qputenv("TESSARWIND_NETWORKSETUP_COUNTER", counter.toUtf8());
            qputenv("TESSARWIND_NETWORKSETUP_KILL_CALLER_AT", killAt.toUtf8());
        }
        const QString &step = steps.at(i);
        if (step == QLatin1String("apply"))
            service.applyBlocking({QStringLiteral("blocked.example")});
        else if (step == QLatin1String("remove"))
            service.removeBlocking();
        else if (step == QLatin1String("quit"))
            service.cleanupOnQuit();
        else if (step == QLatin1String("stale"))
            service.cleanupStaleProxy();
        else {
            std::fprintf(stderr, "unknown step %s\n", qPrintable(step));
            return 2;
        }
        service.waitUntilIdle();
    }
    logger.waitUntilWritten();
    return 0;
}
