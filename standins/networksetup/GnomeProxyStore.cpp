#include "GnomeProxyStore.h"

#include "Environment.h"
#include "GioLibrary.h"
#include "Text.h"

#include <algorithm>

namespace {

const char *const kSchema = "org.gnome.system.proxy";

// The desktops whose sessions take their proxy settings from this schema.
bool sessionUsesGnomeSettings()
{
    static const char *const desktops[] = {
        "GNOME", "GNOME-Classic", "GNOME-Flashback", "Unity", "Cinnamon", "X-Cinnamon", "Budgie", "Pantheon"};
    for (const std::string &name : split(environmentValue("XDG_CURRENT_DESKTOP"), ':', false)) {
        if (std::any_of(std::begin(desktops), std::end(desktops),
                [&](const char *desktop) { return equalsIgnoringCase(name, desktop); }))
            return true;
    }
    return false;
}

using Settings = std::unique_ptr<GSettings, decltype(&::g_object_unref)>;

struct ProxySettings
{
    explicit ProxySettings(const GioLibrary &gio)
        : proxy(gio.settingsNew(kSchema), gio.objectUnref)
        , http(gio.settingsGetChild(proxy.get(), "http"), gio.objectUnref)
        , https(gio.settingsGetChild(proxy.get(), "https"), gio.objectUnref)
    { }
    Settings proxy;
    Settings http;
    Settings https;
};

} // namespace

GnomeProxyStore::GnomeProxyStore()
    : DesktopProxyStore("GNOME")
    , m_gio(*GioLibrary::get())
{ }

bool GnomeProxyStore::present()
{
    if (!sessionUsesGnomeSettings())
        return false;
    const GioLibrary *gio = GioLibrary::get();
    if (!gio)
        return false;
    GSettingsSchemaSource *source = gio->schemaSourceGetDefault();
    if (!source)
        return false;
    GSettingsSchema *schema = gio->schemaSourceLookup(source, kSchema, TRUE);
    if (!schema)
        return false;
    gio->schemaUnref(schema);
    return true;
}

std::string GnomeProxyStore::info(const std::string &) const
{
    return std::string("Proxy settings of the desktop session (GSettings ") + kSchema + ")\n";
}

std::string GnomeProxyStore::stringKey(GSettings *settings, const char *key) const
{
    gchar *value = m_gio.settingsGetString(settings, key);
    std::string text = value ? value : "";
    m_gio.freeMemory(value);
    return text;
}

bool GnomeProxyStore::setString(GSettings *settings, const char *key, const std::string &value) const
{
    return m_gio.settingsSetString(settings, key, value.c_str());
}

std::optional<DesktopProxy> GnomeProxyStore::readDesktop()
{
    const ProxySettings settings(m_gio);
    DesktopProxy desktop;
    desktop.mode = stringKey(settings.proxy.get(), "mode");
    desktop.autoConfigUrl = stringKey(settings.proxy.get(), "autoconfig-url");
    desktop.httpHost = stringKey(settings.http.get(), "host");
    desktop.httpPort = m_gio.settingsGetInt(settings.http.get(), "port");
    desktop.httpsHost = stringKey(settings.https.get(), "host");
    desktop.httpsPort = m_gio.settingsGetInt(settings.https.get(), "port");
    return desktop;
}

bool GnomeProxyStore::writeDesktop(const DesktopProxy &before, const DesktopProxy &after)
{
    const ProxySettings settings(m_gio);
    GSettings *proxy = settings.proxy.get();
    GSettings *http = settings.http.get();
    GSettings *https = settings.https.get();
    bool written = true;
    // Hosts first and the mode last, so the mode never puts a host to use
    // that is not yet the intended one.
    if (after.httpHost != before.httpHost)
        written = setString(http, "host", after.httpHost) && written;
    if (after.httpPort != before.httpPort)
        written = m_gio.settingsSetInt(http, "port", after.httpPort) && written;
    if (after.httpsHost != before.httpsHost)
        written = setString(https, "host", after.httpsHost) && written;
    if (after.httpsPort != before.httpsPort)
        written = m_gio.settingsSetInt(https, "port", after.httpsPort) && written;
    if (after.autoConfigUrl != before.autoConfigUrl)
        written = setString(proxy, "autoconfig-url", after.autoConfigUrl) && written;
    if (after.mode != before.mode)
        written = setString(proxy, "mode", after.mode) && written;
    // The settings backend writes on its own time: done before the program ends.
    m_gio.settingsSync();
    return written;
}
