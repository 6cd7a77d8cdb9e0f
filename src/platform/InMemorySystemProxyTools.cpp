#include "platform/InMemorySystemProxyTools.h"

#include <QMutexLocker>

#include <optional>

namespace {

const QStringList kReadCommands {"-getinfo", "-getwebproxy", "-getsecurewebproxy", "-getautoproxyurl"};
const QStringList kSetCommands {"-setwebproxy", "-setsecurewebproxy", "-setwebproxystate",
    "-setsecurewebproxystate", "-setautoproxyurl", "-setautoproxystate"};

ProcessResult finished(int exitCode, const QString &printed, SystemProxyTools::Output output)
{
    ProcessResult result;
    result.outcome = ProcessResult::Outcome::Finished;
    result.exitCode = exitCode;
    if (output == SystemProxyTools::Output::Capture)
        result.standardOutput = printed.toUtf8();
    return result;
}

QString invalidParameters()
{
    return QStringLiteral("** Error: The parameters were not valid.\n");
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

QString describeProxy(const InMemorySystemProxyTools::Proxy &proxy)
{
    return QStringLiteral("Enabled: ") + yesNo(proxy.enabled) + u'\n' + QStringLiteral("Server: ")
        + proxy.server + u'\n' + QStringLiteral("Port: ") + QString::number(proxy.port) + u'\n'
        + QStringLiteral("Authenticated Proxy Enabled: ") + QString::number(proxy.authenticated ? 1 : 0)
        + u'\n';
}

QString describeAutoProxy(const InMemorySystemProxyTools::AutoProxy &autoProxy)
{
    return QStringLiteral("URL: ") + (autoProxy.url.isEmpty() ? QStringLiteral("(null)") : autoProxy.url)
        + u'\n' + QStringLiteral("Enabled: ") + yesNo(autoProxy.enabled) + u'\n';
}

QString describeInfo(const QString &service)
{
    return QStringLiteral("DHCP Configuration\n"
                          "IP address: 192.168.1.23\n"
                          "Subnet mask: 255.255.255.0\n"
                          "Router: 192.168.1.1\n"
                          "Client ID: \n"
                          "IPv6: Automatic\n"
                          "IPv6 IP address: none\n"
                          "IPv6 Router: none\n")
        + (service == QLatin1String("Wi-Fi") ? QStringLiteral("Wi-Fi ID: 3c:22:fb:00:00:01\n")
                                             : QStringLiteral("Ethernet Address: 3c:22:fb:00:00:02\n"));
}

std::optional<bool> parseOnOff(const QString &text)
{
    if (text == QLatin1String("on"))
        return true;
    if (text == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// Applies a set command to the settings; false when its parameters are not
// valid. Like the real tool, setting a server also switches that proxy on,
// and setting an automatic proxy URL switches the automatic proxy on.
bool applySet(
    const QString &command, const QStringList &arguments, InMemorySystemProxyTools::ServiceSettings &settings)
{
    const bool secure = command.contains(QLatin1String("secure"));
    InMemorySystemProxyTools::Proxy &proxy = secure ? settings.secureWeb : settings.web;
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
        // "(null)" is how a missing URL is printed: setting it gives no URL.
        const QString url = arguments.at(0);
        settings.autoProxy = {true, url == QLatin1String("(null)") ? QString() : url};
        return true;
    }
    if (arguments.size() != 1)
        return false;
    const std::optional<bool> enabled = parseOnOff(arguments.at(0));
    if (!enabled)
        return false;
    if (command == QLatin1String("-setautoproxystate"))
        settings.autoProxy.enabled = *enabled;
    else
        proxy.enabled = *enabled;
    return true;
}

} // namespace

InMemorySystemProxyTools::InMemorySystemProxyTools()
{
    setServices({QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet")});
}

ProcessResult InMemorySystemProxyTools::runNetworksetup(const QStringList &arguments, Output output)
{
    QMutexLocker lock(&m_mutex);
    m_invocations.append(QStringList {QStringLiteral("networksetup")} + arguments);

    if (arguments.isEmpty())
        return finished(1, QStringLiteral("Usage: networksetup <command> <args>\n"), output);
    QStringList rest = arguments;
    const QString command = rest.takeFirst();

    if (command == QLatin1String("-listallnetworkservices")) {
        QString printed = QStringLiteral("An asterisk (*) denotes that a network service is disabled.\n");
        for (const Service &service : std::as_const(m_services))
            printed += service.name + u'\n';
        return finished(0, printed, output);
    }
    if (!kReadCommands.contains(command) && !kSetCommands.contains(command))
        return finished(1, command + QStringLiteral(" is not a valid command.\n"), output);
    if (rest.isEmpty())
        return finished(4, invalidParameters(), output);
    const QString name = rest.takeFirst();
    Service *service = findService(name);
    if (!service) {
        return finished(4,
            name + QStringLiteral(" is not a recognized network service.\n") + invalidParameters(), output);
    }

    if (command == QLatin1String("-getinfo"))
        return finished(0, describeInfo(name), output);
    if (command == QLatin1String("-getwebproxy"))
        return finished(0, describeProxy(service->settings.web), output);
    if (command == QLatin1String("-getsecurewebproxy"))
        return finished(0, describeProxy(service->settings.secureWeb), output);
    if (command == QLatin1String("-getautoproxyurl"))
        return finished(0, describeAutoProxy(service->settings.autoProxy), output);

    ServiceSettings changed = service->settings;
    if (!applySet(command, rest, changed))
        return finished(4, invalidParameters(), output);
    if (m_refuseChanges)
        return finished(14, QStringLiteral("** Error: Command requires admin privileges.\n"), output);
    service->settings = changed;
    return finished(0, QString(), output);
}

ProcessResult InMemorySystemProxyTools::runKillall(const QStringList &arguments)
{
    QMutexLocker lock(&m_mutex);
    m_invocations.append(QStringList {QStringLiteral("killall")} + arguments);
    // Signal options ("-9", "-TERM") come first; the rest are process names.
    // Without a running one it fails, as the stand-in does ("No matching
    // processes belonging to you were found"); its messages are not kept.
    for (const QString &argument : arguments) {
        if (!argument.startsWith(u'-') && m_running.contains(argument))
            return finished(0, QString(), Output::Discard);
    }
    return finished(1, QString(), Output::Discard);
}

void InMemorySystemProxyTools::setServices(const QStringList &names)
{
    QMutexLocker lock(&m_mutex);
    m_services.clear();
    for (const QString &name : names)
        m_services.append(Service {name, {}});
}

QStringList InMemorySystemProxyTools::services() const
{
    QMutexLocker lock(&m_mutex);
    QStringList names;
    for (const Service &service : m_services)
        names.append(service.name);
    return names;
}

void InMemorySystemProxyTools::setSettings(const QString &service, const ServiceSettings &settings)
{
    QMutexLocker lock(&m_mutex);
    if (Service *found = findService(service))
        found->settings = settings;
}

InMemorySystemProxyTools::ServiceSettings InMemorySystemProxyTools::settings(const QString &service) const
{
    QMutexLocker lock(&m_mutex);
    const Service *found = findService(service);
    return found ? found->settings : ServiceSettings();
}

void InMemorySystemProxyTools::setRefuseChanges(bool refuse)
{
    QMutexLocker lock(&m_mutex);
    m_refuseChanges = refuse;
}

void InMemorySystemProxyTools::setRunningProcesses(const QStringList &names)
{
    QMutexLocker lock(&m_mutex);
    m_running = names;
}

QList<QStringList> InMemorySystemProxyTools::invocations() const
{
    QMutexLocker lock(&m_mutex);
    return m_invocations;
}

void InMemorySystemProxyTools::clearInvocations()
{
    QMutexLocker lock(&m_mutex);
    m_invocations.clear();
}

InMemorySystemProxyTools::Service *InMemorySystemProxyTools::findService(const QString &name)
{
    for (Service &service : m_services) {
        if (service.name == name)
            return &service;
    }
    return nullptr;
}

const InMemorySystemProxyTools::Service *InMemorySystemProxyTools::findService(const QString &name) const
{
    for (const Service &service : m_services) {
        if (service.name == name)
            return &service;
    }
    return nullptr;
}
