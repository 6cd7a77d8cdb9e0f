#pragma once

#include "DesktopProxyStore.h"
#include "GioLibrary.h"

// The proxy settings that GNOME and the desktops sharing its settings keep
// in GSettings (org.gnome.system.proxy), which Chromium and Firefox follow.
// Only the mode, the HTTP and HTTPS hosts and ports and the automatic
// configuration URL are ever written; ignored hosts and the rest stay as
// the user set them. A key the user never set is reset, not set, once it is
// written back to what it read as before (its default): the record of such
// keys is kept in ~/.tessarwind/gsettings-before.json until then.
class GnomeProxyStore final : public DesktopProxyStore
{
public:
    GnomeProxyStore();

    // GIO and the schema are installed and the session is one of these
    // desktops.
    static bool present();

    std::string info(const std::string &service) const override;

protected:
    std::optional<DesktopProxy> readDesktop() override;
    bool writeDesktop(const DesktopProxy &before, const DesktopProxy &after) override;

    bool isManual(const std::string &mode) const override { return mode == "manual"; }
    bool isAutomatic(const std::string &mode) const override { return mode == "auto"; }
    std::string manualMode() const override { return "manual"; }
    std::string automaticMode() const override { return "auto"; }
    std::string noProxyMode() const override { return "none"; }

private:
    std::string stringKey(GSettings *settings, const char *key) const;
    bool setString(GSettings *settings, const char *key, const std::string &value) const;
    // The user has set the key (it does not follow the schema's default).
    bool hasUserValue(GSettings *settings, const char *key) const;

    const GioLibrary &m_gio;
};
