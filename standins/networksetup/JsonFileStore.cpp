/*
 * Keeps the proxy settings of named services in a JSON document held in memory and saved whole to
 * its file on each change. The constructor loads the file once, or starts from two services with
 * every proxy off when nothing is read, and writes nothing. read looks a service up by name and
 * converts its three objects; write replaces them in each entry with that name, then saves
 * atomically.
 */
#include "JsonFileStore.h"

#include "Environment.h"
#include "Files.h"

using nlohmann::json;

namespace {

json defaultService(const std::string &name)
{
    const json proxy {{"enabled", false}, {"server", ""}, {"port", 0}};
    return json {{"name", name}, {"webproxy", proxy}, {"securewebproxy", proxy},
        {"autoproxy", json {{"enabled", false}, {"url", ""}}}};
}

// The first entry with the name; an unknown name yields an empty object, whose members read then
// finds missing.
json findService(const json &state, const std::string &name)
{
    for (const json &service : arrayMember(state, "services")) {
        if (stringMember(service, "name") == name)
            return service;
    }
    return json::object();
}

} // namespace

JsonFileStore::JsonFileStore(std::string path)
    : m_path(std::move(path))
{
    if (const std::optional<std::string> text = readFile(m_path))
        m_state = parseObject(*text);
    else
        m_state = json {{"services", json::array({defaultService("Wi-Fi"), defaultService("Ethernet")})}};
}

std::string JsonFileStore::defaultPath()
{
    // An empty variable counts as unset.
    const std::string path = environmentValue("TESSARWIND_NETWORKSETUP_STATE");
    return path.empty() ? homePath() + "/.tessarwind-standin/networksetup.json" : path;
}

std::vector<std::string> JsonFileStore::services() const
{
    std::vector<std::string> names;
    for (const json &service : arrayMember(m_state, "services"))
        names.push_back(stringMember(service, "name"));
    return names;
}

std::string JsonFileStore::info(const std::string &service) const
{
    return std::string("DHCP Configuration\n"
                       "IP address: 192.168.1.23\n"
                       "Subnet mask: 255.255.255.0\n"
                       "Router: 192.168.1.1\n"
                       "Client ID: \n"
                       "IPv6: Automatic\n"
                       "IPv6 IP address: none\n"
                       "IPv6 Router: none\n")
        + (service == "Wi-Fi" ? "Wi-Fi ID: 3c:22:fb:00:00:01\n" : "Ethernet Address: 3c:22:fb:00:00:02\n");
}

ServiceSettings JsonFileStore::read(const std::string &service)
{
    const json object = findService(m_state, service);
    return {proxySettingFromJson(objectMember(object, "webproxy")),
        proxySettingFromJson(objectMember(object, "securewebproxy")),
        autoProxySettingFromJson(objectMember(object, "autoproxy"))};
}

ProxyStore::WriteResult JsonFileStore::write(const std::string &service, const ServiceSettings &settings)
{
    // Checked before anything changes, so a refused write leaves both memory and file untouched.
    if (boolMember(m_state, "refuseChanges"))
        return WriteResult::Refused;
    json services = arrayMember(m_state, "services");
    // Every entry with this name is updated; an unknown service changes nothing, yet the file is
    // still rewritten.
    for (json &object : services) {
        if (stringMember(object, "name") != service)
            continue;
        if (!object.is_object())
            object = json::object();
        object["webproxy"] = toJson(settings.web);
        object["securewebproxy"] = toJson(settings.secureWeb);
        object["autoproxy"] = toJson(settings.autoProxy);
    }
    m_state["services"] = services;

    // Its result is ignored: a folder that cannot be made shows up as a failed write below.
    makePath(folderOf(m_path));
    // Indented by four; invalid UTF-8 in strings is replaced instead of making dump throw.
    const std::string text = m_state.dump(4, ' ', false, json::error_handler_t::replace) + '\n';
    return writeFileAtomically(m_path, text) ? WriteResult::Written : WriteResult::Failed;
}
