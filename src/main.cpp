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

#include <cstdlib>

namespace {

// Without a display the program still runs: the proxy, the engine and the
// backend work the same, with no window to show.
void runWithoutDisplayWhenThereIsNone()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
        || qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Console::info(QStringLiteral("Tessarwind: no display found; running without a window"));
}

} // namespace

int main(int argc, char *argv[])
{
    // A quit signal before its handler exists would end the program before
    // the last run's settings are put back: it waits for the handler.
    QuitSignals::hold();
    runWithoutDisplayWhenThereIsNone();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarwind"));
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
