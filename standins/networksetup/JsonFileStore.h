#pragma once

#include "ProxyStore.h"

// The settings of any number of network services in one JSON file: the store
// for tests and for machines without a desktop whose settings browsers follow.
//
//   { "services": [ { "name": "Wi-Fi",
//                     "webproxy":       { "enabled": false, "server": "", "port": 0 },
//                     "securewebproxy": { "enabled": false, "server": "", "port": 0 },
//                     "autoproxy":      { "enabled": false, "url": "" } }, ... ],
//     "refuseChanges": false }
// A missing file stands for a machine with the services "Wi-Fi" and
// "Ethernet" and no proxies. With "refuseChanges" every change is refused, as
// without the right to change the settings.
class JsonFileStore final : public ProxyStore
{
public:
    explicit JsonFileStore(std::string path);

    std::vector<std::string> services() const override;
    std::string info(const std::string &service) const override;
    ServiceSettings read(const std::string &service) override;
    WriteResult write(const std::string &service, const ServiceSettings &settings) override;

    // TESSARWIND_NETWORKSETUP_STATE, or ~/.tessarwind-standin/networksetup.json.
    static std::string defaultPath();

private:
    nlohmann::json m_state;
    std::string m_path;
};
