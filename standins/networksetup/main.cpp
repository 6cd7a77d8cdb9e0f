// A stand-in for the system's networksetup tool, for machines that have none.
//
// It answers the sub-commands the blocking machinery runs with the lines the
// real tool prints, and keeps what the real tool would keep in the system's
// network configuration in a JSON file instead:
//
//   TESSARWIND_NETWORKSETUP_STATE  the state file
//                                  (default ~/.tessarwind-standin/networksetup.json)
//   TESSARWIND_NETWORKSETUP_LOG    every invocation is appended here as one
//                                  JSON array ["networksetup", arg, ...]
//                                  (default ~/.tessarwind-standin/invocations.log)
//
// The state file:
//   { "services": [ { "name": "Wi-Fi",
//                     "webproxy":       { "enabled": false, "server": "", "port": 0 },
//                     "securewebproxy": { "enabled": false, "server": "", "port": 0 },
//                     "autoproxy":      { "enabled": false, "url": "" } }, ... ],
//     "refuseChanges": false }
// A missing file stands for a machine with the services "Wi-Fi" and
// "Ethernet" and no proxies. With "refuseChanges" every set command fails the
// way the real tool does without the right to change the settings.
//
// Like the real tool, setting a proxy server also switches that proxy on, and
// setting an automatic proxy URL switches the automatic proxy on.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

QString standinFolder()
{
    return QDir::homePath() + QStringLiteral("/.tessarwind-standin");
}

QString statePath()
{
    const QString path = qEnvironmentVariable("TESSARWIND_NETWORKSETUP_STATE");
    return path.isEmpty() ? standinFolder() + QStringLiteral("/networksetup.json") : path;
}

QString logPath()
{
    const QString path = qEnvironmentVariable("TESSARWIND_NETWORKSETUP_LOG");
    return path.isEmpty() ? standinFolder() + QStringLiteral("/invocations.log") : path;
}

void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void logInvocation(const QStringList &arguments)
{
    QJsonArray line{QStringLiteral("networksetup")};
    for (const QString &argument : arguments)
        line.append(argument);
    QDir().mkpath(QFileInfo(logPath()).absolutePath());
    QFile file(logPath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QJsonObject defaultService(const QString &name)
{
    const QJsonObject proxy{{"enabled", false}, {"server", ""}, {"port", 0}};
    return QJsonObject{{"name", name},
                       {"webproxy", proxy},
                       {"securewebproxy", proxy},
                       {"autoproxy", QJsonObject{{"enabled", false}, {"url", ""}}}};
}

QJsonObject loadState()
{
    QFile file(statePath());
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject{{"services", QJsonArray{defaultService("Wi-Fi"), defaultService("Ethernet")}}};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool saveState(const QJsonObject &state)
{
    QDir().mkpath(QFileInfo(statePath()).absolutePath());
    QSaveFile file(statePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    return file.commit();
}

int findService(const QJsonArray &services, const QString &name)
{
    for (int i = 0; i < services.size(); ++i) {
        if (services.at(i).toObject().value("name").toString() == name)
            return i;
    }
    return -1;
}

int invalidParameters()
{
    out(QStringLiteral("** Error: The parameters were not valid.\n"));
    return 4;
}

int unknownService(const QString &name)
{
    out(name + QStringLiteral(" is not a recognized network service.\n"));
    return invalidParameters();
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

void printProxy(const QJsonObject &proxy)
{
    out(QStringLiteral("Enabled: ") + yesNo(proxy.value("enabled").toBool()) + '\n');
    out(QStringLiteral("Server: ") + proxy.value("server").toString() + '\n');
    out(QStringLiteral("Port: ") + QString::number(proxy.value("port").toInt()) + '\n');
    out(QStringLiteral("Authenticated Proxy Enabled: ")
        + QString::number(proxy.value("authenticated").toBool() ? 1 : 0) + '\n');
}

void printAutoProxy(const QJsonObject &autoProxy)
{
    const QString url = autoProxy.value("url").toString();
    out(QStringLiteral("URL: ") + (url.isEmpty() ? QStringLiteral("(null)") : url) + '\n');
    out(QStringLiteral("Enabled: ") + yesNo(autoProxy.value("enabled").toBool()) + '\n');
}

void printInfo(const QString &name)
{
    out(QStringLiteral("DHCP Configuration\n"
                       "IP address: 192.168.1.23\n"
                       "Subnet mask: 255.255.255.0\n"
                       "Router: 192.168.1.1\n"
                       "Client ID: \n"
                       "IPv6: Automatic\n"
                       "IPv6 IP address: none\n"
                       "IPv6 Router: none\n"));
    if (name == QLatin1String("Wi-Fi"))
        out(QStringLiteral("Wi-Fi ID: 3c:22:fb:00:00:01\n"));
    else
        out(QStringLiteral("Ethernet Address: 3c:22:fb:00:00:02\n"));
}

int refused()
{
    out(QStringLiteral("** Error: Command requires admin privileges.\n"));
    return 14;
}

std::optional<bool> onOff(const QString &text)
{
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    logInvocation(arguments);

    if (arguments.isEmpty()) {
        out(QStringLiteral("Usage: networksetup <command> <args>\n"));
        return 1;
    }
    const QString command = arguments.takeFirst();
    QJsonObject state = loadState();
    QJsonArray services = state.value("services").toArray();

    if (command == QLatin1String("-listallnetworkservices")) {
        out(QStringLiteral("An asterisk (*) denotes that a network service is disabled.\n"));
        for (const QJsonValue &service : services)
            out(service.toObject().value("name").toString() + '\n');
        return 0;
    }

    static const QStringList readCommands{"-getinfo", "-getwebproxy", "-getsecurewebproxy", "-getautoproxyurl"};
    static const QStringList setCommands{"-setwebproxy",           "-setsecurewebproxy",
                                         "-setwebproxystate",      "-setsecurewebproxystate",
                                         "-setautoproxyurl",       "-setautoproxystate"};
    if (!readCommands.contains(command) && !setCommands.contains(command)) {
        out(command + QStringLiteral(" is not a valid command.\n"));
        return 1;
    }
    if (arguments.isEmpty())
        return invalidParameters();
    const QString name = arguments.takeFirst();
    const int index = findService(services, name);
    if (index < 0)
        return unknownService(name);
    QJsonObject service = services.at(index).toObject();

    if (command == QLatin1String("-getinfo")) {
        printInfo(name);
        return 0;
    }
    if (command == QLatin1String("-getwebproxy")) {
        printProxy(service.value("webproxy").toObject());
        return 0;
    }
    if (command == QLatin1String("-getsecurewebproxy")) {
        printProxy(service.value("securewebproxy").toObject());
        return 0;
    }
    if (command == QLatin1String("-getautoproxyurl")) {
        printAutoProxy(service.value("autoproxy").toObject());
        return 0;
    }

    // Set commands.
    const bool secure = command.contains(QLatin1String("secure"));
    const QString proxyKey = secure ? QStringLiteral("securewebproxy") : QStringLiteral("webproxy");
    if (command == QLatin1String("-setwebproxy") || command == QLatin1String("-setsecurewebproxy")) {
        // host, port, and optionally: authenticated on|off, user name, password
        if (arguments.size() != 2 && arguments.size() != 5)
            return invalidParameters();
        bool isNumber = false;
        const int port = arguments.at(1).toInt(&isNumber);
        if (!isNumber || port < 0 || port > 65535)
            return invalidParameters();
        if (state.value("refuseChanges").toBool())
            return refused();
        QJsonObject proxy = service.value(proxyKey).toObject();
        proxy["server"] = arguments.at(0);
        proxy["port"] = port;
        proxy["enabled"] = true;
        proxy["authenticated"] = arguments.size() == 5 && arguments.at(2) == QLatin1String("on");
        service[proxyKey] = proxy;
    } else if (command == QLatin1String("-setautoproxyurl")) {
        if (arguments.size() != 1)
            return invalidParameters();
        if (state.value("refuseChanges").toBool())
            return refused();
        QJsonObject autoProxy = service.value("autoproxy").toObject();
        autoProxy["url"] = arguments.at(0);
        autoProxy["enabled"] = true;
        service["autoproxy"] = autoProxy;
    } else {
        if (arguments.size() != 1)
            return invalidParameters();
        const std::optional<bool> enabled = onOff(arguments.at(0));
        if (!enabled)
            return invalidParameters();
        if (state.value("refuseChanges").toBool())
            return refused();
        const QString key = command == QLatin1String("-setautoproxystate") ? QStringLiteral("autoproxy") : proxyKey;
        QJsonObject setting = service.value(key).toObject();
        setting["enabled"] = *enabled;
        service[key] = setting;
    }
    services[index] = service;
    state["services"] = services;
    if (!saveState(state)) {
        out(QStringLiteral("** Error: Unable to commit changes to network database.\n"));
        return 14;
    }
    return 0;
}
