// The networksetup program of the Linux build, for a system that has no such
// tool. It answers the sub-commands the blocking machinery runs with the
// lines the macOS tool prints, and keeps the settings in the desktop's own
// store, so that browsers which follow the desktop's proxy settings follow
// these (see ProxyStore.h for which stores a machine has):
//
//   GNOME  org.gnome.system.proxy in GSettings, on GNOME and the desktops
//          that share its settings;
//   KDE    the "Proxy Settings" of kioslaverc, on KDE Plasma;
//   any other service: a JSON file, the store for tests and for machines
//          without such a desktop (JsonFileStore.h).
//
// Each store's settings are one network service; -listallnetworkservices
// lists them. Like the macOS tool, setting a proxy server also switches that
// proxy on, and setting an automatic proxy URL switches the automatic proxy
// on.
//
//   TESSARWIND_NETWORKSETUP_STATE  the JSON file; when set, it is the only
//                                  store (default ~/.tessarwind-standin/networksetup.json)
//   TESSARWIND_NETWORKSETUP_LOG    every invocation is appended here as one
//                                  JSON array ["networksetup", arg, ...]
//                                  (default ~/.tessarwind-standin/invocations.log)
//   TESSARWIND_NETWORKSETUP_KILL_CALLER_AT  N: for crash tests, the N-th
//                                  invocation (counted in the file named by
//                                  TESSARWIND_NETWORKSETUP_COUNTER) kills the
//                                  program that ran it, with SIGKILL, and does
//                                  nothing else

#include "GnomeProxyStore.h"
#include "JsonFileStore.h"
#include "KdeProxyStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

QString logPath()
{
    const QString path = qEnvironmentVariable("TESSARWIND_NETWORKSETUP_LOG");
    return path.isEmpty() ? QDir::homePath() + QStringLiteral("/.tessarwind-standin/invocations.log") : path;
}

void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void logInvocation(const QStringList &arguments)
{
    QJsonArray line {QStringLiteral("networksetup")};
    for (const QString &argument : arguments)
        line.append(argument);
    QDir().mkpath(QFileInfo(logPath()).absolutePath());
    QFile file(logPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// The crash-test hook: true when this invocation ended its caller.
bool killCallerIfDue()
{
    bool isNumber = false;
    const int due = qEnvironmentVariableIntValue("TESSARWIND_NETWORKSETUP_KILL_CALLER_AT", &isNumber);
    const QString counterPath = qEnvironmentVariable("TESSARWIND_NETWORKSETUP_COUNTER");
    if (!isNumber || counterPath.isEmpty())
        return false;
    QFile counter(counterPath);
    int count = 0;
    if (counter.open(QIODevice::ReadOnly))
        count = counter.readAll().trimmed().toInt();
    counter.close();
    ++count;
    if (counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(count));
    counter.close();
    if (count != due)
        return false;
    ::kill(::getppid(), SIGKILL);
    return true;
}

int invalidParameters()
{
    out(QStringLiteral("** Error: The parameters were not valid.\n"));
    return 4;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

void printProxy(const ProxySetting &proxy)
{
    out(QStringLiteral("Enabled: ") + yesNo(proxy.enabled) + '\n');
    out(QStringLiteral("Server: ") + proxy.server + '\n');
    out(QStringLiteral("Port: ") + QString::number(proxy.port) + '\n');
    out(QStringLiteral("Authenticated Proxy Enabled: ") + QString::number(proxy.authenticated ? 1 : 0)
        + '\n');
}

void printAutoProxy(const AutoProxySetting &autoProxy)
{
    out(QStringLiteral("URL: ") + (autoProxy.url.isEmpty() ? QStringLiteral("(null)") : autoProxy.url)
        + '\n');
    out(QStringLiteral("Enabled: ") + yesNo(autoProxy.enabled) + '\n');
}

std::optional<bool> onOff(const QString &text)
{
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// Applies a set command to the settings; false when its parameters are not valid.
bool applySet(const QString &command, const QStringList &arguments, ServiceSettings &settings)
{
    const bool secure = command.contains(QLatin1String("secure"));
    ProxySetting &proxy = secure ? settings.secureWeb : settings.web;
    if (command == QLatin1String("-setwebproxy") || command == QLatin1String("-setsecurewebproxy")) {
        // host, port, and optionally: authenticated on|off, user name, password
        if (arguments.size() != 2 && arguments.size() != 5)
            return false;
        bool isNumber = false;
        const int port = arguments.at(1).toInt(&isNumber);
        if (!isNumber || port < 0 || port > 65535)
            return false;
        proxy
            = {true, arguments.at(0), port, arguments.size() == 5 && arguments.at(2) == QLatin1String("on")};
        return true;
    }
    if (command == QLatin1String("-setautoproxyurl")) {
        if (arguments.size() != 1)
            return false;
        // "(null)" is how a missing URL is printed: reading it back and
        // setting it gives no URL.
        const QString url = arguments.at(0);
        settings.autoProxy = {true, url == QLatin1String("(null)") ? QString() : url};
        return true;
    }
    if (arguments.size() != 1)
        return false;
    const std::optional<bool> enabled = onOff(arguments.at(0));
    if (!enabled)
        return false;
    if (command == QLatin1String("-setautoproxystate"))
        settings.autoProxy.enabled = *enabled;
    else
        proxy.enabled = *enabled;
    return true;
}

} // namespace

std::vector<std::unique_ptr<ProxyStore>> machineStores()
{
    std::vector<std::unique_ptr<ProxyStore>> stores;
    if (qEnvironmentVariableIsEmpty("TESSARWIND_NETWORKSETUP_STATE")) {
        if (GnomeProxyStore::present())
            stores.push_back(std::make_unique<GnomeProxyStore>());
        if (KdeProxyStore::present())
            stores.push_back(std::make_unique<KdeProxyStore>());
    }
    if (stores.empty())
        stores.push_back(std::make_unique<JsonFileStore>(JsonFileStore::defaultPath()));
    return stores;
}

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    logInvocation(arguments);
    if (killCallerIfDue())
        return 1;

    if (arguments.isEmpty()) {
        out(QStringLiteral("Usage: networksetup <command> <args>\n"));
        return 1;
    }
    const QString command = arguments.takeFirst();
    const std::vector<std::unique_ptr<ProxyStore>> stores = machineStores();

    if (command == QLatin1String("-listallnetworkservices")) {
        out(QStringLiteral("An asterisk (*) denotes that a network service is disabled.\n"));
        for (const auto &store : stores) {
            for (const QString &service : store->services())
                out(service + '\n');
        }
        return 0;
    }

    static const QStringList readCommands {
        "-getinfo", "-getwebproxy", "-getsecurewebproxy", "-getautoproxyurl"};
    static const QStringList setCommands {"-setwebproxy", "-setsecurewebproxy", "-setwebproxystate",
        "-setsecurewebproxystate", "-setautoproxyurl", "-setautoproxystate"};
    if (!readCommands.contains(command) && !setCommands.contains(command)) {
        out(command + QStringLiteral(" is not a valid command.\n"));
        return 1;
    }
    if (arguments.isEmpty())
        return invalidParameters();
    const QString service = arguments.takeFirst();
    ProxyStore *store = nullptr;
    for (const auto &candidate : stores) {
        if (candidate->services().contains(service))
            store = candidate.get();
    }
    if (!store) {
        out(service + QStringLiteral(" is not a recognized network service.\n"));
        return invalidParameters();
    }

    if (command == QLatin1String("-getinfo")) {
        out(store->info(service));
        return 0;
    }
    ServiceSettings settings = store->read(service);
    if (command == QLatin1String("-getwebproxy")) {
        printProxy(settings.web);
        return 0;
    }
    if (command == QLatin1String("-getsecurewebproxy")) {
        printProxy(settings.secureWeb);
        return 0;
    }
    if (command == QLatin1String("-getautoproxyurl")) {
        printAutoProxy(settings.autoProxy);
        return 0;
    }

    if (!applySet(command, arguments, settings))
        return invalidParameters();
    switch (store->write(service, settings)) {
    case ProxyStore::WriteResult::Written:
        return 0;
    case ProxyStore::WriteResult::Refused:
        out(QStringLiteral("** Error: Command requires admin privileges.\n"));
        return 14;
    case ProxyStore::WriteResult::Failed:
        break;
    }
    out(QStringLiteral("** Error: Unable to commit changes to network database.\n"));
    return 14;
}
