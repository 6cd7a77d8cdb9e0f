/*
 * Converts proxy settings to and from the JSON the stores keep, and reads members of parsed JSON
 * leniently. Each accessor does one lookup through member() and returns a fallback instead of
 * throwing: false, an empty string, 0, or an empty object or array. It does so when the member is
 * missing, is of another type, or, for ints, is not a whole number in range. Reading back what
 * toJson wrote gives the same values.
 */
#include "ProxyStore.h"

#include <climits>
#include <cmath>

using nlohmann::json;

json toJson(const ProxySetting &proxy)
{
    return json {{"enabled", proxy.enabled}, {"server", proxy.server}, {"port", proxy.port},
        {"authenticated", proxy.authenticated}};
}

json toJson(const AutoProxySetting &autoProxy)
{
    return json {{"enabled", autoProxy.enabled}, {"url", autoProxy.url}};
}

ProxySetting proxySettingFromJson(const json &object)
{
    return {boolMember(object, "enabled"), stringMember(object, "server"), intMember(object, "port"),
        boolMember(object, "authenticated")};
}

AutoProxySetting autoProxySettingFromJson(const json &object)
{
    return {boolMember(object, "enabled"), stringMember(object, "url")};
}

namespace {

// Null for a value that is not an object, so callers may pass any JSON value, an array or null
// included.
const json *member(const json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

} // namespace

bool boolMember(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::string stringMember(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

int intMember(const json &object, const char *key)
{
    const json *value = member(object, key);
    if (!value || !value->is_number())
        return 0;
    // JSON has only numbers: a whole one in range counts, as 3128 or 3128.0.
    const double number = value->get<double>();
    // For example, 3128.5 fails the trunc test and 3e9 is above INT_MAX, so both read as 0.
    if (std::trunc(number) != number || number < INT_MIN || number > INT_MAX)
        return 0;
    return int(number);
}

json objectMember(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value && value->is_object() ? *value : json::object();
}

json arrayMember(const json &object, const char *key)
{
    const json *value = member(object, key);
    return value && value->is_array() ? *value : json::array();
}

json parseObject(const std::string &text)
{
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object; valid text such as "[1]" also ends up as the empty object.
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : json::object();
}
