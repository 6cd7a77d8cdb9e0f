#include "JsonFileStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

QJsonObject defaultService(const QString &name)
{
    const QJsonObject proxy {{"enabled", false}, {"server", ""}, {"port", 0}};
    return QJsonObject {{"name", name}, {"webproxy", proxy}, {"securewebproxy", proxy},
        {"autoproxy", QJsonObject {{"enabled", false}, {"url", ""}}}};
}

QJsonObject findService(const QJsonObject &state, const QString &name)
{
    for (const QJsonValue &service : state.value("services").toArray()) {
        if (service.toObject().value("name").toString() == name)
            return service.toObject();
    }
    return {};
}

} // namespace

JsonFileStore::JsonFileStore(QString path)
    : m_path(std::move(path))
{
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly))
        m_state = QJsonDocument::fromJson(file.readAll()).object();
    else
        m_state
            = QJsonObject {{"services", QJsonArray {defaultService("Wi-Fi"), defaultService("Ethernet")}}};
}

QString JsonFileStore::defaultPath()
{
    const QString path = qEnvironmentVariable("TESSARWIND_NETWORKSETUP_STATE");
    return path.isEmpty() ? QDir::homePath() + QStringLiteral("/.tessarwind-standin/networksetup.json")
                          : path;
}

QStringList JsonFileStore::services() const
{
    QStringList names;
    for (const QJsonValue &service : m_state.value("services").toArray())
        names.append(service.toObject().value("name").toString());
    return names;
}

QString JsonFileStore::info(const QString &service) const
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

ServiceSettings JsonFileStore::read(const QString &service)
{
    const QJsonObject object = findService(m_state, service);
    return {proxySettingFromJson(object.value("webproxy").toObject()),
        proxySettingFromJson(object.value("securewebproxy").toObject()),
        autoProxySettingFromJson(object.value("autoproxy").toObject())};
}

ProxyStore::WriteResult JsonFileStore::write(const QString &service, const ServiceSettings &settings)
{
    if (m_state.value("refuseChanges").toBool())
        return WriteResult::Refused;
    QJsonArray services = m_state.value("services").toArray();
    for (int i = 0; i < services.size(); ++i) {
        QJsonObject object = services.at(i).toObject();
        if (object.value("name").toString() != service)
            continue;
        object["webproxy"] = toJson(settings.web);
        object["securewebproxy"] = toJson(settings.secureWeb);
        object["autoproxy"] = toJson(settings.autoProxy);
        services[i] = object;
    }
    m_state["services"] = services;

    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return WriteResult::Failed;
    file.write(QJsonDocument(m_state).toJson(QJsonDocument::Indented));
    return file.commit() ? WriteResult::Written : WriteResult::Failed;
}
