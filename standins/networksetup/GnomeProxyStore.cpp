#include "GnomeProxyStore.h"

#include <gio/gio.h>

#include <QByteArray>

namespace {

const char *const kSchema = "org.gnome.system.proxy";

// The desktops whose sessions take their proxy settings from this schema.
bool sessionUsesGnomeSettings()
{
    static const QStringList desktops {
        "GNOME", "GNOME-Classic", "GNOME-Flashback", "Unity", "Cinnamon", "X-Cinnamon", "Budgie", "Pantheon"};
    const QStringList current = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    for (const QString &name : current) {
        if (desktops.contains(name, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

struct SettingsDeleter
{
    void operator()(GSettings *settings) const { g_object_unref(settings); }
};
using Settings = std::unique_ptr<GSettings, SettingsDeleter>;

QString stringKey(GSettings *settings, const char *key)
{
    gchar *value = g_settings_get_string(settings, key);
    const QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

bool setString(GSettings *settings, const char *key, const QString &value)
{
    return g_settings_set_string(settings, key, value.toUtf8().constData());
}

} // namespace

GnomeProxyStore::GnomeProxyStore()
    : DesktopProxyStore(QStringLiteral("GNOME"))
{ }

bool GnomeProxyStore::present()
{
    if (!sessionUsesGnomeSettings())
        return false;
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

QString GnomeProxyStore::info(const QString &) const
{
    return QStringLiteral("Proxy settings of the desktop session (GSettings %1)\n")
        .arg(QLatin1String(kSchema));
}

std::optional<DesktopProxy> GnomeProxyStore::readDesktop()
{
    const Settings proxy(g_settings_new(kSchema));
    const Settings http(g_settings_get_child(proxy.get(), "http"));
    const Settings https(g_settings_get_child(proxy.get(), "https"));
    DesktopProxy desktop;
    desktop.mode = stringKey(proxy.get(), "mode");
    desktop.autoConfigUrl = stringKey(proxy.get(), "autoconfig-url");
    desktop.httpHost = stringKey(http.get(), "host");
    desktop.httpPort = g_settings_get_int(http.get(), "port");
    desktop.httpsHost = stringKey(https.get(), "host");
    desktop.httpsPort = g_settings_get_int(https.get(), "port");
    return desktop;
}

bool GnomeProxyStore::writeDesktop(const DesktopProxy &before, const DesktopProxy &after)
{
    const Settings proxy(g_settings_new(kSchema));
    const Settings http(g_settings_get_child(proxy.get(), "http"));
    const Settings https(g_settings_get_child(proxy.get(), "https"));
    bool written = true;
    // Hosts first and the mode last, so the mode never puts a host to use
    // that is not yet the intended one.
    if (after.httpHost != before.httpHost)
        written = setString(http.get(), "host", after.httpHost) && written;
    if (after.httpPort != before.httpPort)
        written = g_settings_set_int(http.get(), "port", after.httpPort) && written;
    if (after.httpsHost != before.httpsHost)
        written = setString(https.get(), "host", after.httpsHost) && written;
    if (after.httpsPort != before.httpsPort)
        written = g_settings_set_int(https.get(), "port", after.httpsPort) && written;
    if (after.autoConfigUrl != before.autoConfigUrl)
        written = setString(proxy.get(), "autoconfig-url", after.autoConfigUrl) && written;
    if (after.mode != before.mode)
        written = setString(proxy.get(), "mode", after.mode) && written;
    // The settings backend writes on its own time: done before the program ends.
    g_settings_sync();
    return written;
}
