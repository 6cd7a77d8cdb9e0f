#pragma once

#include "ProxyStore.h"

// The proxy settings of a desktop, as the desktop keeps them: one mode for
// every kind of proxy (none, manual, automatic, or one of the desktop's own),
// a host and port for HTTP and for HTTPS, and an automatic configuration URL.
struct DesktopProxy
{
    std::string mode;
    std::string httpHost;
    int httpPort = 0;
    std::string httpsHost;
    int httpsPort = 0;
    std::string autoConfigUrl;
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
    explicit DesktopProxyStore(std::string name);

    std::vector<std::string> services() const override { return {m_name}; }
    ServiceSettings read(const std::string &service) override;
    WriteResult write(const std::string &service, const ServiceSettings &settings) override;

    // ~/.tessarwind/desktop-proxy.json
    static std::string keptStatePath();

protected:
    virtual std::optional<DesktopProxy> readDesktop() = 0;
    // Writes the fields that differ from `before`; false when the desktop
    // store could not be written.
    virtual bool writeDesktop(const DesktopProxy &before, const DesktopProxy &after) = 0;
    // The settings as the desktop reads them back once written.
    virtual DesktopProxy asStored(DesktopProxy proxy) const { return proxy; }

    virtual bool isManual(const std::string &mode) const = 0;
    virtual bool isAutomatic(const std::string &mode) const = 0;
    virtual std::string manualMode() const = 0;
    virtual std::string automaticMode() const = 0;
    virtual std::string noProxyMode() const = 0;

private:
    // The tool's view of the settings and the desktop modes that it maps to.
    struct View
    {
        ServiceSettings settings;
        std::string idleMode; // the mode while nothing is on
        std::string automaticMode; // the mode while the automatic proxy is on
        bool operator==(const View &) const = default;
    };

    View derive(const DesktopProxy &desktop) const;
    DesktopProxy encode(const View &view) const;
    std::optional<View> keptView(const DesktopProxy &desktop) const;
    bool keep(const std::optional<View> &view, const DesktopProxy &desktop) const;

    const std::string m_name;
    std::optional<DesktopProxy> m_desktop; // as last read
    View m_view;
};
