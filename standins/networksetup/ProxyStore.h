#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One network service's proxy settings as the tool's commands see them: a
// server and port per proxy kind, kept while that kind is off, and an
// automatic proxy URL, kept while the automatic proxy is off.
struct ProxySetting
{
    bool enabled = false;
    std::string server;
    int port = 0;
    bool authenticated = false;
    bool operator==(const ProxySetting &) const = default;
};

struct AutoProxySetting
{
    bool enabled = false;
    std::string url;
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
nlohmann::json toJson(const ProxySetting &proxy);
nlohmann::json toJson(const AutoProxySetting &autoProxy);
ProxySetting proxySettingFromJson(const nlohmann::json &object);
AutoProxySetting autoProxySettingFromJson(const nlohmann::json &object);

// A member of a JSON object read as the stores expect it: a member that is
// missing or of another type reads as false, "", 0 or an empty object.
bool boolMember(const nlohmann::json &object, const char *key);
std::string stringMember(const nlohmann::json &object, const char *key);
int intMember(const nlohmann::json &object, const char *key);
nlohmann::json objectMember(const nlohmann::json &object, const char *key);
nlohmann::json arrayMember(const nlohmann::json &object, const char *key);
// A JSON object from a file's text: an empty one when the text is not one.
nlohmann::json parseObject(const std::string &text);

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

    virtual std::vector<std::string> services() const = 0;
    // What "-getinfo" prints for one of services().
    virtual std::string info(const std::string &service) const = 0;
    virtual ServiceSettings read(const std::string &service) = 0;
    virtual WriteResult write(const std::string &service, const ServiceSettings &settings) = 0;
};

// The stores of this machine, in the order their services are listed: the
// JSON file alone when TESSARWIND_NETWORKSETUP_STATE names one (tests),
// otherwise each desktop store that the session uses, otherwise the JSON file
// in its default place.
std::vector<std::unique_ptr<ProxyStore>> machineStores();
