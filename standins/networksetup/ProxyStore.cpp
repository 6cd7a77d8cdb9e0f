#include "ProxyStore.h"

QJsonObject toJson(const ProxySetting &proxy)
{
    return QJsonObject {{"enabled", proxy.enabled}, {"server", proxy.server}, {"port", proxy.port},
        {"authenticated", proxy.authenticated}};
}

QJsonObject toJson(const AutoProxySetting &autoProxy)
{
    return QJsonObject {{"enabled", autoProxy.enabled}, {"url", autoProxy.url}};
}

ProxySetting proxySettingFromJson(const QJsonObject &object)
{
    return {object.value("enabled").toBool(), object.value("server").toString(), object.value("port").toInt(),
        object.value("authenticated").toBool()};
}

AutoProxySetting autoProxySettingFromJson(const QJsonObject &object)
{
    return {object.value("enabled").toBool(), object.value("url").toString()};
}
