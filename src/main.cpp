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

#include <algorithm>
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

// The options the application object takes from the command line itself
// (Qt's own): they are left to it, not refused.
struct QtOption
{
    const char *name;
    bool takesValue;
};
constexpr QtOption kQtOptions[] = {
    {"-platform", true},
    {"-platformpluginpath", true},
    {"-platformtheme", true},
    {"-plugin", true},
    {"-qmljsdebugger", true},
    {"-qwindowgeometry", true},
    {"-qwindowicon", true},
    {"-qwindowtitle", true},
    {"-reverse", false},
    {"-session", true},
    {"-display", true},
    {"-geometry", true},
    {"-name", true},
    {"-title", true},
    {"-visual", true},
    {"-nograb", false},
    {"-dograb", false},
    {"-style", true},
    {"-stylesheet", true},
    {"-widgetcount", false},
    {"-testability", false},
};

// The arguments without Qt's own options (written with one dash or two,
// their value apart or after "=").
QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (i == 0 || !argument.startsWith(u'-')) {
            kept.append(argument);
            continue;
        }
        const QString single = argument.startsWith(QLatin1String("--")) ? argument.mid(1) : argument;
        const QString name = single.section(u'=', 0, 0);
        const auto option = std::find_if(std::begin(kQtOptions), std::end(kQtOptions),
            [&name](const QtOption &known) { return name == QLatin1String(known.name); });
        if (option == std::end(kQtOptions)) {
            kept.append(argument);
            continue;
        }
        if (option->takesValue && !single.contains(u'=') && i + 1 < arguments.size())
            ++i;
    }
    return kept;
}

// The program's options: usage, the version, and tessarwind: links.
void describeCommandLine(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral("Blocks distracting sites while you focus."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("link"),
        QStringLiteral("A tessarwind: link, as the browser hands it over: given to the running program."),
        QStringLiteral("[link...]"));
}

// The command line takes tessarwind: links (the browser hands them over) and
// nothing else to run with. Usage, the version or a refusal is answered with
// the exit code to leave with, before the application object is made: it
// needs no display. Only the help with Qt's options waits for the
// application object, which knows them: helpAll says so.
std::optional<int> answerCommandLine(const QStringList &arguments, bool &helpAll)
{
    QCommandLineParser parser;
    describeCommandLine(parser);
    const auto refuse = [](const QString &why) {
        std::fprintf(
            stderr, "tessarwind: %s\nTry 'tessarwind --help' for more information.\n", qPrintable(why));
        return 2;
    };
    const QStringList own = withoutQtOptions(arguments);
    if (!parser.parse(own))
        return refuse(parser.errorText());
    helpAll = parser.isSet(QStringLiteral("help-all"));
    if (helpAll)
        return std::nullopt;
    if (parser.isSet(QStringLiteral("help"))) {
        // Without an application object the parser cannot name the program.
        QString text = parser.helpText();
        const QString unnamed = QStringLiteral("Usage: <executable_name>");
        if (text.startsWith(unnamed))
            text.replace(0, unnamed.size(), QStringLiteral("Usage: ") + own.value(0));
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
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

// The help with Qt's options, once the application object knows them.
[[noreturn]] void answerHelpAll(const QStringList &arguments)
{
    QCommandLineParser parser;
    describeCommandLine(parser);
    parser.process(arguments); // prints Qt's options too, and leaves
    std::exit(0);
}

// A quit signal before its handler exists would end the program before the
// last run's proxy settings are put back: it waits for the handler from the
// program's first own code on. The entries of .preinit_array run once the
// loader has mapped the libraries and before their initialisers (Qt's and
// the C++ library's among them), which take a good part of the program's
// first moments. Only a signal while the loader maps them is not held.
void holdQuitSignalsAtLoad(int, char **, char **)
{
    QuitSignals::hold();
}
[[gnu::section(".preinit_array"), gnu::used]] void (*preinitHoldQuitSignals)(int, char **, char **)
    = &holdQuitSignalsAtLoad;

} // namespace

int main(int argc, char *argv[])
{
    // Held since the program was loaded (above); held here again where a
    // loader runs no .preinit_array.
    QuitSignals::hold();
    QCoreApplication::setApplicationName(QStringLiteral("Tessarwind"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSARWIND_VERSION));
    // Answered before the application object is made, which needs a display
    // that can be reached.
    bool helpAll = false;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const auto exitCode = answerCommandLine(arguments, helpAll))
        return *exitCode;
    const bool withoutDisplay = runWithoutDisplayWhenThereIsNone();
    QApplication app(argc, argv);
    if (helpAll)
        answerHelpAll(app.arguments());
    if (withoutDisplay)
        Console::info(QStringLiteral("Tessarwind: no display found; running without a window"));
    QApplication::setDesktopFileName(QStringLiteral("com.tessarwind.Tessarwind"));
    // Closing the window leaves the program running, in the tray where there
    // is one, so that a session keeps blocking and a scheduled one starts;
    // starting the program again shows the window. Quitting always goes
    // through the quit confirmation.
    QApplication::setQuitOnLastWindowClosed(false);

    // A second start (the browser opening a tessarwind: address, or the user
    // starting the program again to see it) hands its addresses, or none, to
    // the running instance and leaves before the proxy starts or the store is
    // opened.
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
        QObject::connect(
            &instance, &SingleInstance::reopenRequested, &root.delegate(), &TessarwindAppDelegate::reopen);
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
