#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One network service's proxy settings as the tool's commands see them: a
// server and port per proxy kind, kept while that kind is off, and an
// automatic proxy URL, kept while the automatic proxy is off.
struct ProxySetting
{
    bool enabled = false;
    QString server;
    int port = 0;
    bool authenticated = false;
    bool operator==(const ProxySetting &) const = default;
};

struct AutoProxySetting
{
    bool enabled = false;
    QString url;
    bool operator==(const AutoProxySetting &) const = default;
};

struct ServiceSettings
{
    ProxySetting web;
    ProxySetting secureWeb;
    AutoProxySetting autoProxy;
    bool operator==(const ServiceSettings &) const = default;
};

// The JSON forms the stores keep settings in.
QJsonObject toJson(const ProxySetting &proxy);
QJsonObject toJson(const AutoProxySetting &autoProxy);
ProxySetting proxySettingFromJson(const QJsonObject &object);
AutoProxySetting autoProxySettingFromJson(const QJsonObject &object);

// Where some network services keep their proxy settings.
class ProxyStore
{
public:
    virtual ~ProxyStore() = default;

    enum class WriteResult
    {
        Written,
        Refused,
        Failed
    };

    virtual QStringList services() const = 0;
    // What "-getinfo" prints for one of services().
    virtual QString info(const QString &service) const = 0;
    virtual ServiceSettings read(const QString &service) = 0;
    virtual WriteResult write(const QString &service, const ServiceSettings &settings) = 0;
};

// The stores of this machine, in the order their services are listed: the
// JSON file alone when TESSARWIND_NETWORKSETUP_STATE names one (tests),
// otherwise each desktop store that the session uses, otherwise the JSON file
// in its default place.
std::vector<std::unique_ptr<ProxyStore>> machineStores();
