#include "support/StandinTools.h"

#include "platform/InMemorySystemProxyTools.h"
#include "platform/ProcessSystemProxyTools.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {
const char *const environmentNames[] = {"TESSARWIND_NETWORKSETUP_STATE", "TESSARWIND_NETWORKSETUP_LOG",
    "TESSARWIND_KILLALL_LOG", "TESSARWIND_KILLALL_RUNNING"};

QJsonObject proxyObject(const StandinTools::Proxy &proxy)
{
    return QJsonObject {{"enabled", proxy.enabled}, {"server", proxy.server}, {"port", proxy.port}};
}

InMemorySystemProxyTools::Proxy toMemory(const StandinTools::Proxy &proxy)
{
    return {proxy.enabled, proxy.server, proxy.port, false};
}

StandinTools::Proxy fromMemory(const InMemorySystemProxyTools::Proxy &proxy)
{
    return {proxy.enabled, proxy.server, proxy.port};
}
} // namespace

StandinTools::StandinTools(const QString &folder, Mode mode)
    : m_mode(mode)
    , m_statePath(folder + QStringLiteral("/networksetup-state.json"))
    , m_logPath(folder + QStringLiteral("/invocations.log"))
{
    qputenv("TESSARWIND_NETWORKSETUP_STATE", m_statePath.toUtf8());
    qputenv("TESSARWIND_NETWORKSETUP_LOG", m_logPath.toUtf8());
    qputenv("TESSARWIND_KILLALL_LOG", m_logPath.toUtf8());
    qunsetenv("TESSARWIND_KILLALL_RUNNING");
    if (m_mode == Mode::InMemory)
        m_memory = std::make_unique<InMemorySystemProxyTools>();
    else
        m_programs = std::make_unique<ProcessSystemProxyTools>();
    setServices({QStringLiteral("Wi-Fi")});
}

StandinTools::~StandinTools()
{
    for (const char *name : environmentNames)
        qunsetenv(name);
}

QString StandinTools::networksetupProgram()
{
    return QStringLiteral(TESSARWIND_STANDIN_DIR "/networksetup");
}

SystemProxyTools &StandinTools::systemTools() const
{
    if (m_memory)
        return *m_memory;
    return *m_programs;
}

void StandinTools::setServices(const QStringList &names)
{
    if (m_memory) {
        m_memory->setServices(names);
        return;
    }
    QJsonArray services;
    for (const QString &name : names) {
        services.append(
            QJsonObject {{"name", name}, {"webproxy", proxyObject({})}, {"securewebproxy", proxyObject({})},
                {"autoproxy", QJsonObject {{"enabled", false}, {"url", ""}}}});
    }
    QJsonObject state = load();
    state["services"] = services;
    save(state);
}

void StandinTools::setWebProxy(const QString &service, const Proxy &proxy)
{
    if (m_memory) {
        auto settings = m_memory->settings(service);
        settings.web = toMemory(proxy);
        m_memory->setSettings(service, settings);
        return;
    }
    updateService(service, QStringLiteral("webproxy"), proxyObject(proxy));
}

void StandinTools::setSecureWebProxy(const QString &service, const Proxy &proxy)
{
    if (m_memory) {
        auto settings = m_memory->settings(service);
        settings.secureWeb = toMemory(proxy);
        m_memory->setSettings(service, settings);
        return;
    }
    updateService(service, QStringLiteral("securewebproxy"), proxyObject(proxy));
}

void StandinTools::setAutoProxy(const QString &service, const AutoProxy &autoProxy)
{
    if (m_memory) {
        auto settings = m_memory->settings(service);
        settings.autoProxy = {autoProxy.enabled, autoProxy.url};
        m_memory->setSettings(service, settings);
        return;
    }
    updateService(service, QStringLiteral("autoproxy"),
        QJsonObject {{"enabled", autoProxy.enabled}, {"url", autoProxy.url}});
}

void StandinTools::setRefuseChanges(bool refuse)
{
    if (m_memory) {
        m_memory->setRefuseChanges(refuse);
        return;
    }
    QJsonObject state = load();
    state["refuseChanges"] = refuse;
    save(state);
}

void StandinTools::setRunningProcesses(const QStringList &names)
{
    if (m_memory)
        m_memory->setRunningProcesses(names);
    else
        qputenv("TESSARWIND_KILLALL_RUNNING", names.join(u',').toUtf8());
}

StandinTools::Proxy StandinTools::webProxy(const QString &service) const
{
    if (m_memory)
        return fromMemory(m_memory->settings(service).web);
    const QJsonObject proxy = serviceObject(service).value("webproxy").toObject();
    return {proxy.value("enabled").toBool(), proxy.value("server").toString(), proxy.value("port").toInt()};
}

StandinTools::Proxy StandinTools::secureWebProxy(const QString &service) const
{
    if (m_memory)
        return fromMemory(m_memory->settings(service).secureWeb);
    const QJsonObject proxy = serviceObject(service).value("securewebproxy").toObject();
    return {proxy.value("enabled").toBool(), proxy.value("server").toString(), proxy.value("port").toInt()};
}

StandinTools::AutoProxy StandinTools::autoProxy(const QString &service) const
{
    if (m_memory) {
        const InMemorySystemProxyTools::AutoProxy autoProxy = m_memory->settings(service).autoProxy;
        return {autoProxy.enabled, autoProxy.url};
    }
    const QJsonObject autoProxy = serviceObject(service).value("autoproxy").toObject();
    return {autoProxy.value("enabled").toBool(), autoProxy.value("url").toString()};
}

QList<QStringList> StandinTools::invocations() const
{
    if (m_memory)
        return m_memory->invocations();
    QList<QStringList> result;
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList invocation;
        for (const QJsonValue &part : QJsonDocument::fromJson(line).array())
            invocation.append(part.toString());
        result.append(invocation);
    }
    return result;
}

void StandinTools::clearInvocations()
{
    if (m_memory) {
        m_memory->clearInvocations();
        return;
    }
    QFile::remove(m_logPath);
}

QJsonObject StandinTools::load() const
{
    QFile file(m_statePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void StandinTools::save(const QJsonObject &state)
{
    QSaveFile file(m_statePath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(state).toJson());
        file.commit();
    }
}

QJsonObject StandinTools::serviceObject(const QString &name) const
{
    for (const QJsonValue &service : load().value("services").toArray()) {
        if (service.toObject().value("name").toString() == name)
            return service.toObject();
    }
    return {};
}

void StandinTools::updateService(const QString &name, const QString &key, const QJsonObject &value)
{
    QJsonObject state = load();
    QJsonArray services = state.value("services").toArray();
    for (int i = 0; i < services.size(); ++i) {
        QJsonObject service = services.at(i).toObject();
        if (service.value("name").toString() == name) {
            service[key] = value;
            services[i] = service;
        }
    }
    state["services"] = services;
    save(state);
}

QString describeInvocations(const QList<QStringList> &invocations)
{
    QStringList lines;
    for (const QStringList &invocation : invocations)
        lines.append(QLatin1Char('[') + invocation.join(QStringLiteral("|")) + QLatin1Char(']'));
    return lines.join('\n');
}
