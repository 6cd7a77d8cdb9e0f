#pragma once

#include "platform/SystemProxyTools.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

// The proxy tools of a machine that exists only in memory, for tests: the
// commands answer as the networksetup and killall stand-ins do (the same
// lines, the same exit statuses), without starting a program. Every command
// is recorded, in order, as the stand-ins log their runs. Thread-safe: the
// blocking machinery runs commands from its queue while a test reads and
// changes the machine.
class InMemorySystemProxyTools final : public SystemProxyTools
{
public:
    // A server and port per proxy kind, kept while that kind is off.
    struct Proxy
    {
        bool enabled = false;
        QString server;
        int port = 0;
        bool authenticated = false;
        bool operator==(const Proxy &) const = default;
    };
    // The automatic proxy's URL, kept while it is off.
    struct AutoProxy
    {
        bool enabled = false;
        QString url;
        bool operator==(const AutoProxy &) const = default;
    };
    struct ServiceSettings
    {
        Proxy web;
        Proxy secureWeb;
        AutoProxy autoProxy;
        bool operator==(const ServiceSettings &) const = default;
    };

    // A machine with the services "Wi-Fi" and "Ethernet" and no proxies.
    InMemorySystemProxyTools();
    Q_DISABLE_COPY_MOVE(InMemorySystemProxyTools)

    ProcessResult runNetworksetup(const QStringList &arguments, Output output) override;
    ProcessResult runKillall(const QStringList &arguments) override;

    // The machine's network services, each without proxies, in this order.
    void setServices(const QStringList &names);
    QStringList services() const;
    // Settings of a service that is not there are not kept, and read as none.
    void setSettings(const QString &service, const ServiceSettings &settings);
    ServiceSettings settings(const QString &service) const;
    // Every set command is refused, as without the right to change settings.
    void setRefuseChanges(bool refuse);
    // The process names killall finds running; any other is not found.
    void setRunningProcesses(const QStringList &names);

    // Every command since the last clear, oldest first: the tool's name,
    // then its arguments.
    QList<QStringList> invocations() const;
    void clearInvocations();

private:
    struct Service
    {
        QString name;
        ServiceSettings settings;
    };

    Service *findService(const QString &name);
    const Service *findService(const QString &name) const;

    mutable QMutex m_mutex;
    QList<Service> m_services;
    bool m_refuseChanges = false;
    QStringList m_running;
    QList<QStringList> m_invocations;
};
