#pragma once

#include "ProxyStore.h"

#include <QJsonObject>

// The proxy settings of a desktop, as the desktop keeps them: one mode for
// every kind of proxy (none, manual, automatic, or one of the desktop's own),
// a host and port for HTTP and for HTTPS, and an automatic configuration URL.
struct DesktopProxy
{
    QString mode;
    QString httpHost;
    int httpPort = 0;
    QString httpsHost;
    int httpsPort = 0;
    QString autoConfigUrl;
    bool operator==(const DesktopProxy &) const = default;
};

// A desktop's settings, listed as one network service named after the
// desktop.
//
// The tool keeps an on/off state per kind; the desktop keeps one mode. The
// two map onto each other where they can: automatic when the automatic proxy
// is on, else manual when a kind is on, with a kind that is off holding no
// host, else the mode found when nothing was on (none, or a manual mode whose
// hosts for other protocols stay). What the desktop cannot hold (a kind that
// is off but remembers a server while another kind is on, a kind switched on
// under the automatic proxy, the desktop's own automatic mode) is kept in a
// 0600 file beside the program's others, together with the desktop settings
// it was written with: it counts only while the desktop still holds exactly
// those, so a change the user makes in the desktop's own dialog wins.
class DesktopProxyStore : public ProxyStore
{
public:
    explicit DesktopProxyStore(QString name);

    QStringList services() const override { return {m_name}; }
    ServiceSettings read(const QString &service) override;
    WriteResult write(const QString &service, const ServiceSettings &settings) override;

    // ~/.tessarwind/desktop-proxy.json
    static QString keptStatePath();

protected:
    virtual std::optional<DesktopProxy> readDesktop() = 0;
    // Writes the fields that differ from `before`; false when the desktop
    // store could not be written.
    virtual bool writeDesktop(const DesktopProxy &before, const DesktopProxy &after) = 0;
    // The settings as the desktop reads them back once written.
    virtual DesktopProxy asStored(DesktopProxy proxy) const { return proxy; }

    virtual bool isManual(const QString &mode) const = 0;
    virtual bool isAutomatic(const QString &mode) const = 0;
    virtual QString manualMode() const = 0;
    virtual QString automaticMode() const = 0;
    virtual QString noProxyMode() const = 0;

private:
    // The tool's view of the settings and the desktop modes that it maps to.
    struct View
    {
        ServiceSettings settings;
        QString idleMode; // the mode while nothing is on
        QString automaticMode; // the mode while the automatic proxy is on
        bool operator==(const View &) const = default;
    };

    View derive(const DesktopProxy &desktop) const;
    DesktopProxy encode(const View &view) const;
    std::optional<View> keptView(const DesktopProxy &desktop) const;
    bool keep(const std::optional<View> &view, const DesktopProxy &desktop) const;

    const QString m_name;
    std::optional<DesktopProxy> m_desktop; // as last read
    View m_view;
};
