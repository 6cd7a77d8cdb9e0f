#include "app/QuitSignals.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockedPageServer.h"
#include "blocking/ProxyLogger.h"
#include "platform/Console.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/ExitDeadline.h"
#include "platform/ProcessSystemProxyTools.h"
#include "platform/SingleInstance.h"
#include "platform/UrlRouter.h"
#include "platform/UserDefaults.h"
#include "ui/Ui.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Without a display the program still runs: the proxy, the engine and the
// backend work the same, with no window to show. Returns whether it chose
// that, to be said once the command line has been answered.
bool runWithoutDisplayWhenThereIsNone()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
        || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

// The command line takes tessarwind: links (the browser hands them over) and
// nothing else to run with. Usage, the version or a refusal is answered with
// the exit code to leave with, before the program claims its instance.
std::optional<int> answerCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Blocks distracting sites while you focus."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("link"),
        QStringLiteral("A tessarwind: link, as the browser hands it over: given to the running program."),
        QStringLiteral("[link...]"));
    const auto refuse = [](const QString &why) {
        std::fprintf(
            stderr, "tessarwind: %s\nTry 'tessarwind --help' for more information.\n", qPrintable(why));
        return 2;
    };
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(arguments); // prints Qt's options too, and leaves
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tessarwind %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    const QStringList given = parser.positionalArguments();
    for (const QString &argument : given) {
        if (SingleInstance::urlArguments({argument}).isEmpty())
            return refuse(QStringLiteral("not a tessarwind: link: %1").arg(argument));
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // A quit signal before its handler exists would end the program before
    // the last run's settings are put back: it waits for the handler.
    QuitSignals::hold();
    const bool withoutDisplay = runWithoutDisplayWhenThereIsNone();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarwind"));
    QApplication::setApplicationVersion(QStringLiteral(TESSARWIND_VERSION));
    if (const auto exitCode = answerCommandLine(app.arguments()))
        return *exitCode;
    if (withoutDisplay)
        Console::info(QStringLiteral("Tessarwind: no display found; running without a window"));
    QApplication::setDesktopFileName(QStringLiteral("com.tessarwind.Tessarwind"));
    // Closing the window leaves the program running in the tray; quitting
    // always goes through the quit confirmation.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start (the browser opening a tessarwind: address) hands its
    // addresses to the running instance and leaves before the proxy starts or
    // the store is opened.
    SingleInstance instance;
    if (const auto exitCode = instance.handOffIfRunning(app.arguments()))
        return *exitCode;

    // Log-out, shut-down and kill end the program as a confirmed quit, at any
    // moment from here on (one held since the start included): what comes
    // before the program is built waits.
    QuitSignals quitSignals;

    // The local proxy listens before anything else runs, whether or not
    // blocking is on: the system settings point at it only while it is.
    BlockedPageServer &proxy = BlockedPageServer::shared();
    proxy.start();

    int exitCode = 0;
    {
        UserDefaults defaults(UserDefaults::standardFilePath());
        ProcessSystemProxyTools proxyTools;
        DBusNotificationCenter notifications;
        TessarwindApp root({defaults, proxyTools, notifications, proxy, ProxyLogger::shared()});
        Ui::installPlatform(root);
        QObject::connect(&instance, &SingleInstance::urlReceived, &root.urlRouter(), &UrlRouter::route);
        root.delegate().quitOnSignals(quitSignals);
        root.start();
        const auto scenes = Ui::createScenes(root);
        // A quit during the start-up had no event loop to end yet.
        if (root.delegate().finishStartUp())
            exitCode = app.exec();
        root.delegate().applicationWillTerminate();
        // The settings are restored: what is left to wait for on the way
        // out (the log, the proxy's threads) shares one deadline.
        ExitDeadline::process().begin();
    }
    return exitCode;
}
