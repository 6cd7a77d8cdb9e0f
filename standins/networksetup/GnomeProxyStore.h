#pragma once

#include "DesktopProxyStore.h"

// The proxy settings that GNOME and the desktops sharing its settings keep
// in GSettings (org.gnome.system.proxy), which Chromium and Firefox follow.
// Only the mode, the HTTP and HTTPS hosts and ports and the automatic
// configuration URL are ever written; ignored hosts and the rest stay as
// the user set them.
class GnomeProxyStore final : public DesktopProxyStore
{
public:
    GnomeProxyStore();

    // The schema is installed and the session is one of these desktops.
    static bool present();

    QString info(const QString &service) const override;

protected:
    std::optional<DesktopProxy> readDesktop() override;
    bool writeDesktop(const DesktopProxy &before, const DesktopProxy &after) override;

    bool isManual(const QString &mode) const override { return mode == QLatin1String("manual"); }
    bool isAutomatic(const QString &mode) const override { return mode == QLatin1String("auto"); }
    QString manualMode() const override { return QStringLiteral("manual"); }
    QString automaticMode() const override { return QStringLiteral("auto"); }
    QString noProxyMode() const override { return QStringLiteral("none"); }
};
