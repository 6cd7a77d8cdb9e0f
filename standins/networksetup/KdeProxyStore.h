#pragma once

#include "DesktopProxyStore.h"

// The proxy settings of KDE Plasma: the "Proxy Settings" group of kioslaverc
// in the user's config folder, which KIO programs and Chromium read. Only
// ProxyType, httpProxy, httpsProxy and "Proxy Config Script" are ever
// written, each line in place; every other line of the file stays as it is.
// Once the settings read again as they did before the first change, the
// file is put back as it was then (or removed, when there was none), as long
// as nothing else has changed it meanwhile: the file as it was is kept in
// ~/.tessarwind/kioslaverc-before.json until then. After a change, KIO is
// told to read its settings again.
class KdeProxyStore final : public DesktopProxyStore
{
public:
    KdeProxyStore();

    // The session is a KDE one.
    static bool present();
    // $XDG_CONFIG_HOME/kioslaverc, or ~/.config/kioslaverc
    static std::string configPath();

    std::string info(const std::string &service) const override;

protected:
    std::optional<DesktopProxy> readDesktop() override;
    bool writeDesktop(const DesktopProxy &before, const DesktopProxy &after) override;
    DesktopProxy asStored(DesktopProxy proxy) const override;

    // ProxyType: 0 none, 1 manual, 2 configuration script, 3 found on the
    // network, 4 from the environment.
    bool isManual(const std::string &mode) const override { return mode == "1"; }
    bool isAutomatic(const std::string &mode) const override { return mode == "2" || mode == "3"; }
    std::string manualMode() const override { return "1"; }
    std::string automaticMode() const override { return "2"; }
    std::string noProxyMode() const override { return "0"; }
};
