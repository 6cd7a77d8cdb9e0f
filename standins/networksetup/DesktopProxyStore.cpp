#include "DesktopProxyStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace {

QJsonObject toJson(const DesktopProxy &desktop)
{
    return QJsonObject {{"mode", desktop.mode}, {"httpHost", desktop.httpHost},
        {"httpPort", desktop.httpPort}, {"httpsHost", desktop.httpsHost}, {"httpsPort", desktop.httpsPort},
        {"autoConfigUrl", desktop.autoConfigUrl}};
}

DesktopProxy desktopFromJson(const QJsonObject &object)
{
    return {object.value("mode").toString(), object.value("httpHost").toString(),
        object.value("httpPort").toInt(), object.value("httpsHost").toString(),
        object.value("httpsPort").toInt(), object.value("autoConfigUrl").toString()};
}

QJsonObject loadKeptFile()
{
    QFile file(DesktopProxyStore::keptStatePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

DesktopProxyStore::DesktopProxyStore(QString name)
    : m_name(std::move(name))
{ }

QString DesktopProxyStore::keptStatePath()
{
    return QDir::homePath() + QStringLiteral("/.tessarwind/desktop-proxy.json");
}

ServiceSettings DesktopProxyStore::read(const QString &)
{
    m_desktop = readDesktop();
    if (!m_desktop)
        return {};
    const std::optional<View> kept = keptView(*m_desktop);
    m_view = kept ? *kept : derive(*m_desktop);
    return m_view.settings;
}

ProxyStore::WriteResult DesktopProxyStore::write(const QString &service, const ServiceSettings &settings)
{
    if (!m_desktop)
        read(service);
    if (!m_desktop)
        return WriteResult::Failed;
    View next = m_view;
    next.settings = settings;
    // The desktop has no place for proxy credentials.
    next.settings.web.authenticated = false;
    next.settings.secureWeb.authenticated = false;
    const DesktopProxy after = asStored(encode(next));
    // What the desktop cannot hold is on disk before the desktop changes, so
    // a crash in between leaves the desktop's own reading, which still holds.
    const bool held = derive(after) == next;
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
    view.settings.web = {manual && !desktop.httpHost.isEmpty(), desktop.httpHost, desktop.httpPort};
    view.settings.secureWeb = {manual && !desktop.httpsHost.isEmpty(), desktop.httpsHost, desktop.httpsPort};
    view.settings.autoProxy = {automatic, desktop.autoConfigUrl};
    const bool nothingOn = !automatic && !view.settings.web.enabled && !view.settings.secureWeb.enabled;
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
    const auto host
        = [manual](const ProxySetting &proxy) { return proxy.enabled || !manual ? proxy.server : QString(); };
    desktop.httpHost = host(settings.web);
    desktop.httpPort = settings.web.port;
    desktop.httpsHost = host(settings.secureWeb);
    desktop.httpsPort = settings.secureWeb.port;
    desktop.autoConfigUrl = settings.autoProxy.url;
    return desktop;
}

std::optional<DesktopProxyStore::View> DesktopProxyStore::keptView(const DesktopProxy &desktop) const
{
    const QJsonObject entry = loadKeptFile().value(m_name).toObject();
    if (entry.isEmpty() || desktopFromJson(entry.value("desktop").toObject()) != desktop)
        return std::nullopt;
    const QJsonObject view = entry.value("view").toObject();
    View result;
    result.settings.web = proxySettingFromJson(view.value("webproxy").toObject());
    result.settings.secureWeb = proxySettingFromJson(view.value("securewebproxy").toObject());
    result.settings.autoProxy = autoProxySettingFromJson(view.value("autoproxy").toObject());
    result.idleMode = view.value("idleMode").toString();
    result.automaticMode = view.value("automaticMode").toString();
    return result;
}

bool DesktopProxyStore::keep(const std::optional<View> &view, const DesktopProxy &desktop) const
{
    QJsonObject all = loadKeptFile();
    if (!view) {
        if (!all.contains(m_name))
            return true;
        all.remove(m_name);
        if (all.isEmpty())
            return QFile::remove(keptStatePath()) || !QFile::exists(keptStatePath());
    } else {
        const QJsonObject viewObject {{"webproxy", toJson(view->settings.web)},
            {"securewebproxy", toJson(view->settings.secureWeb)},
            {"autoproxy", toJson(view->settings.autoProxy)}, {"idleMode", view->idleMode},
            {"automaticMode", view->automaticMode}};
        all.insert(m_name, QJsonObject {{"view", viewObject}, {"desktop", toJson(desktop)}});
    }
    const QString path = keptStatePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(all).toJson(QJsonDocument::Compact));
    return file.commit();
}
