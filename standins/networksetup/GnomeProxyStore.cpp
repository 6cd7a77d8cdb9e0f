#include "GnomeProxyStore.h"

#include "Environment.h"
#include "Files.h"
#include "GioLibrary.h"
#include "Text.h"

#include <algorithm>
#include <functional>
#include <unistd.h>

using nlohmann::json;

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

json desktopJson(const DesktopProxy &desktop)
{
    return json {{"mode", desktop.mode}, {"http.host", desktop.httpHost}, {"http.port", desktop.httpPort},
        {"https.host", desktop.httpsHost}, {"https.port", desktop.httpsPort},
        {"autoconfig-url", desktop.autoConfigUrl}};
}

// The keys written here that the user had never set, with the value they
// read as then (the schema's default), and the settings as last written here.
std::string unsetKeysPath()
{
    return homePath() + "/.tessarwind/gsettings-before.json";
}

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

bool GnomeProxyStore::hasUserValue(GSettings *settings, const char *key) const
{
    GVariant *value = m_gio.settingsGetUserValue(settings, key);
    if (!value)
        return false;
    m_gio.variantUnref(value);
    return true;
}

bool GnomeProxyStore::writeDesktop(const DesktopProxy &before, const DesktopProxy &after)
{
    const ProxySettings settings(m_gio);
    GSettings *proxy = settings.proxy.get();
    GSettings *http = settings.http.get();
    GSettings *https = settings.https.get();

    // A key the user never set follows the schema's default. Written here it
    // is recorded, and written back to what it read as then it is reset, not
    // pinned to that value. The record counts while the settings are still
    // the ones last written here: otherwise the user has changed them since.
    const std::string recordPath = unsetKeysPath();
    const std::optional<std::string> recordText = readFile(recordPath);
    const json record = recordText ? parseObject(*recordText) : json::object();
    json unset = record.value("written", json()) == desktopJson(before) ? objectMember(record, "unset")
                                                                        : json::object();
    struct Change
    {
        GSettings *settings;
        const char *key;
        bool reset;
        std::function<bool()> set;
    };
    std::vector<Change> changes;
    const auto change = [&](GSettings *group, const char *key, const char *name, const json &was,
                            const json &value, std::function<bool()> set) {
        if (was == value)
            return;
        const auto it = unset.find(name);
        if (it != unset.end() && *it == value) {
            unset.erase(it);
            changes.push_back({group, key, true, {}});
            return;
        }
        if (it == unset.end() && !hasUserValue(group, key))
            unset[name] = was;
        changes.push_back({group, key, false, std::move(set)});
    };
    // Hosts first and the mode last, so the mode never puts a host to use
    // that is not yet the intended one.
    change(http, "host", "http.host", before.httpHost, after.httpHost,
        [&] { return setString(http, "host", after.httpHost); });
    change(http, "port", "http.port", before.httpPort, after.httpPort,
        [&] { return bool(m_gio.settingsSetInt(http, "port", after.httpPort)); });
    change(https, "host", "https.host", before.httpsHost, after.httpsHost,
        [&] { return setString(https, "host", after.httpsHost); });
    change(https, "port", "https.port", before.httpsPort, after.httpsPort,
        [&] { return bool(m_gio.settingsSetInt(https, "port", after.httpsPort)); });
    change(proxy, "autoconfig-url", "autoconfig-url", before.autoConfigUrl, after.autoConfigUrl,
        [&] { return setString(proxy, "autoconfig-url", after.autoConfigUrl); });
    change(
        proxy, "mode", "mode", before.mode, after.mode, [&] { return setString(proxy, "mode", after.mode); });
    if (changes.empty())
        return true;

    // Kept before the settings change, so a crash in between leaves a record
    // that no longer counts. One that cannot be kept pins the keys.
    if (unset.empty()) {
        ::unlink(recordPath.c_str());
    } else if (!makePath(folderOf(recordPath))
        || !writeFileAtomically(
            recordPath, json {{"unset", unset}, {"written", desktopJson(after)}}.dump(), 0600)) {
        ::unlink(recordPath.c_str());
    }
    bool written = true;
    for (const Change &c : changes) {
        if (c.reset)
            m_gio.settingsReset(c.settings, c.key);
        else
            written = c.set() && written;
    }
    // The settings backend writes on its own time: done before the program ends.
    m_gio.settingsSync();
    return written;
}
