/*
 * Shows the desktop's single proxy record (mode, HTTP and HTTPS host and port, auto-config URL) as
 * proxy settings, ignoring the service name, and writes settings back into it. The record cannot
 * hold everything a settings View can, such as the host of a kind that is off in manual mode, or
 * which idle or automatic mode to return to. So write saves the fuller View in a JSON file under
 * the home folder, keyed by this store's name, whenever deriving from the new record would not
 * give it back. read uses that kept View only while the live record still equals the one saved
 * beside it. write calls read first when no record is loaded yet.
 */
#include "DesktopProxyStore.h"

#include "Environment.h"
#include "Files.h"

#include <cerrno>
#include <unistd.h>

using nlohmann::json;

namespace {

json toJson(const DesktopProxy &desktop)
{
    return json {{"mode", desktop.mode}, {"httpHost", desktop.httpHost}, {"httpPort", desktop.httpPort},
        {"httpsHost", desktop.httpsHost}, {"httpsPort", desktop.httpsPort},
        {"autoConfigUrl", desktop.autoConfigUrl}};
}

DesktopProxy desktopFromJson(const json &object)
{
    return {stringMember(object, "mode"), stringMember(object, "httpHost"), intMember(object, "httpPort"),
        stringMember(object, "httpsHost"), intMember(object, "httpsPort"),
        stringMember(object, "autoConfigUrl")};
}

// No file yet means no kept views, so an empty object.
json loadKeptFile()
{
    const std::optional<std::string> text = readFile(DesktopProxyStore::keptStatePath());
    return text ? parseObject(*text) : json::object();
}

} // namespace

DesktopProxyStore::DesktopProxyStore(std::string name)
    : m_name(std::move(name))
{ }

std::string DesktopProxyStore::keptStatePath()
{
    return homePath() + "/.tessarwind/desktop-proxy.json";
}

ServiceSettings DesktopProxyStore::read(const std::string &)
{
    // If readDesktop fails, empty settings are returned and m_desktop stays empty, so the next
    // write tries to read again.
    m_desktop = readDesktop();
    if (!m_desktop)
        return {};
    const std::optional<View> kept = keptView(*m_desktop);
    m_view = kept ? *kept : derive(*m_desktop);
    return m_view.settings;
}

ProxyStore::WriteResult DesktopProxyStore::write(const std::string &service, const ServiceSettings &settings)
{
    if (!m_desktop)
        read(service);
    if (!m_desktop)
        return WriteResult::Failed;
    // Starting from the last View carries its idle and automatic modes into the new record.
    View next = m_view;
    next.settings = settings;
    // The desktop has no place for proxy credentials.
    next.settings.web.authenticated = false;
    next.settings.secureWeb.authenticated = false;
    const DesktopProxy after = asStored(encode(next));
    // What the desktop cannot hold is on disk before the desktop changes, so
    // a crash in between leaves the desktop's own reading, which still holds.
    const bool held = derive(after) == next;
    // When the record alone holds the View, this store's stale entry is removed instead.
    if (!keep(held ? std::nullopt : std::optional<View>(next), after))
        return WriteResult::Failed;
    if (!writeDesktop(*m_desktop, after))
        return WriteResult::Failed;
    m_desktop = after;
    m_view = next;
    return WriteResult::Written;
}

DesktopProxyStore::View DesktopProxyStore::derive(const DesktopProxy &desktop) const
{
    const bool manual = isManual(desktop.mode);
    const bool automatic = isAutomatic(desktop.mode);
    View view;
    // A kind counts as on only in a manual mode and with a host named; its host and port are read
    // even when it is off.
    view.settings.web = {manual && !desktop.httpHost.empty(), desktop.httpHost, desktop.httpPort};
    view.settings.secureWeb = {manual && !desktop.httpsHost.empty(), desktop.httpsHost, desktop.httpsPort};
    view.settings.autoProxy = {automatic, desktop.autoConfigUrl};
    const bool nothingOn = !automatic && !view.settings.web.enabled && !view.settings.secureWeb.enabled;
    // Each mode remembers where to go back to: the current mode if nothing is on, otherwise the
    // default no-proxy or automatic mode.
    view.idleMode = nothingOn ? desktop.mode : noProxyMode();
    view.automaticMode = automatic ? desktop.mode : automaticMode();
    return view;
}

DesktopProxy DesktopProxyStore::encode(const View &view) const
{
    const ServiceSettings &settings = view.settings;
    DesktopProxy desktop;
    if (settings.autoProxy.enabled)
        desktop.mode = view.automaticMode;
    else if (settings.web.enabled || settings.secureWeb.enabled)
        desktop.mode = manualMode();
    else
        desktop.mode = view.idleMode;
    // In a manual mode every host named is used: a kind that is off names none.
    const bool manual = isManual(desktop.mode);
    // In a manual mode a named host means the kind is on, as derive reads it; in other modes hosts
    // are stored as given, so an off kind's server survives.
    const auto host = [manual](const ProxySetting &proxy) {
        return proxy.enabled || !manual ? proxy.server : std::string();
    };
    desktop.httpHost = host(settings.web);
    desktop.httpPort = settings.web.port;
    desktop.httpsHost = host(settings.secureWeb);
    desktop.httpsPort = settings.secureWeb.port;
    desktop.autoConfigUrl = settings.autoProxy.url;
    return desktop;
}

std::optional<DesktopProxyStore::View> DesktopProxyStore::keptView(const DesktopProxy &desktop) const
{
    const json entry = objectMember(loadKeptFile(), m_name.c_str());
    // Any change to the record made outside this store, down to one field, makes the kept View
    // stale, and derivation is used instead.
    if (entry.empty() || desktopFromJson(objectMember(entry, "desktop")) != desktop)
        return std::nullopt;
    const json view = objectMember(entry, "view");
    View result;
    result.settings.web = proxySettingFromJson(objectMember(view, "webproxy"));
    result.settings.secureWeb = proxySettingFromJson(objectMember(view, "securewebproxy"));
    result.settings.autoProxy = autoProxySettingFromJson(objectMember(view, "autoproxy"));
    result.idleMode = stringMember(view, "idleMode");
    result.automaticMode = stringMember(view, "automaticMode");
    return result;
}

bool DesktopProxyStore::keep(const std::optional<View> &view, const DesktopProxy &desktop) const
{
    const std::string path = keptStatePath();
    json all = loadKeptFile();
    if (!view) {
        if (!all.contains(m_name))
            return true;
        all.erase(m_name);
        // When the last entry goes, the file is deleted; a file already missing counts as success.
        if (all.empty())
            return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    } else {
        const json viewObject {{"webproxy", toJson(view->settings.web)},
            {"securewebproxy", toJson(view->settings.secureWeb)},
            {"autoproxy", toJson(view->settings.autoProxy)}, {"idleMode", view->idleMode},
            {"automaticMode", view->automaticMode}};
        all[m_name] = json {{"view", viewObject}, {"desktop", toJson(desktop)}};
    }
    if (!makePath(folderOf(path)))
        return false;
    // The replace handler substitutes invalid UTF-8 rather than letting dump throw; the file is
    // written atomically and readable by its owner only.
    return writeFileAtomically(path, all.dump(-1, ' ', false, json::error_handler_t::replace), 0600);
}
