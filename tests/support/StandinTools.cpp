#include "support/StandinTools.h"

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
} // namespace

StandinTools::StandinTools(const QString &folder)
    : m_statePath(folder + QStringLiteral("/networksetup-state.json"))
    , m_logPath(folder + QStringLiteral("/invocations.log"))
{
    qputenv("TESSARWIND_NETWORKSETUP_STATE", m_statePath.toUtf8());
    qputenv("TESSARWIND_NETWORKSETUP_LOG", m_logPath.toUtf8());
    qputenv("TESSARWIND_KILLALL_LOG", m_logPath.toUtf8());
    qunsetenv("TESSARWIND_KILLALL_RUNNING");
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

void StandinTools::setServices(const QStringList &names)
{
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
    updateService(service, QStringLiteral("webproxy"), proxyObject(proxy));
}

void StandinTools::setSecureWebProxy(const QString &service, const Proxy &proxy)
{
    updateService(service, QStringLiteral("securewebproxy"), proxyObject(proxy));
}

void StandinTools::setAutoProxy(const QString &service, const AutoProxy &autoProxy)
{
    updateService(service, QStringLiteral("autoproxy"),
        QJsonObject {{"enabled", autoProxy.enabled}, {"url", autoProxy.url}});
}

void StandinTools::setRefuseChanges(bool refuse)
{
    QJsonObject state = load();
    state["refuseChanges"] = refuse;
    save(state);
}

StandinTools::Proxy StandinTools::webProxy(const QString &service) const
{
    const QJsonObject proxy = serviceObject(service).value("webproxy").toObject();
    return {proxy.value("enabled").toBool(), proxy.value("server").toString(), proxy.value("port").toInt()};
}

StandinTools::Proxy StandinTools::secureWebProxy(const QString &service) const
{
    const QJsonObject proxy = serviceObject(service).value("securewebproxy").toObject();
    return {proxy.value("enabled").toBool(), proxy.value("server").toString(), proxy.value("port").toInt()};
}

StandinTools::AutoProxy StandinTools::autoProxy(const QString &service) const
{
    const QJsonObject autoProxy = serviceObject(service).value("autoproxy").toObject();
    return {autoProxy.value("enabled").toBool(), autoProxy.value("url").toString()};
}

QList<QStringList> StandinTools::invocations() const
{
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
