#pragma once

#include "ProxyStore.h"

#include <QJsonObject>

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
    explicit JsonFileStore(QString path);

    QStringList services() const override;
    QString info(const QString &service) const override;
    ServiceSettings read(const QString &service) override;
    WriteResult write(const QString &service, const ServiceSettings &settings) override;

    // TESSARWIND_NETWORKSETUP_STATE, or ~/.tessarwind-standin/networksetup.json.
    static QString defaultPath();

private:
    QJsonObject m_state;
    QString m_path;
};
