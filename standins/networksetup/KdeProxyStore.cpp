#include "KdeProxyStore.h"

#include <gio/gio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

namespace {

const QString kGroup = QStringLiteral("[Proxy Settings]");
const QString kProxyType = QStringLiteral("ProxyType");
const QString kHttp = QStringLiteral("httpProxy");
const QString kHttps = QStringLiteral("httpsProxy");
const QString kScript = QStringLiteral("Proxy Config Script");

// The key of a "key=value" line, without KConfig's flags ("key[$e]").
QString keyOf(const QString &line)
{
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return {};
    QString key = line.left(equals).trimmed();
    const qsizetype flags = key.indexOf(QLatin1String("[$"));
    if (flags > 0)
        key.truncate(flags);
    return key;
}

QString unescape(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            text.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        if (next == u's')
            text.append(u' ');
        else if (next == u't')
            text.append(u'\t');
        else if (next == u'n')
            text.append(u'\n');
        else if (next == u'r')
            text.append(u'\r');
        else if (next == u'\\')
            text.append(u'\\');
        else
            text.append(c).append(next);
    }
    return text;
}

QString escape(const QString &value)
{
    QString text;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == u'\\')
            text.append(QLatin1String("\\\\"));
        else if (c == u'\n')
            text.append(QLatin1String("\\n"));
        else if (c == u'\r')
            text.append(QLatin1String("\\r"));
        else if (c == u'\t')
            text.append(QLatin1String("\\t"));
        else if (c == u' ' && (i == 0 || i == value.size() - 1))
            text.append(QLatin1String("\\s"));
        else
            text.append(c);
    }
    return text;
}

// "http://host port" as KDE writes it, or "host:port".
void parseProxy(const QString &value, QString &host, int &port)
{
    QString rest = value.trimmed();
    const qsizetype scheme = rest.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        rest = rest.mid(scheme + 3);
    port = 0;
    qsizetype split = rest.indexOf(u' ');
    if (split < 0) {
        split = rest.lastIndexOf(u':');
        if (split >= 0 && rest.indexOf(u']') > split)
            split = -1; // inside a bracketed IPv6 address
    }
    if (split < 0) {
        host = rest;
        return;
    }
    host = rest.left(split).trimmed();
    bool isNumber = false;
    const int number = rest.mid(split + 1).trimmed().toInt(&isNumber);
    if (isNumber)
        port = number;
    if (host.endsWith(u'/'))
        host.chop(1);
}

// Without a port the value stays as it was read: in the environment mode it
// names a variable, not a host.
QString proxyValue(const QString &host, int port)
{
    if (host.isEmpty() || port == 0)
        return host;
    return QStringLiteral("http://%1 %2").arg(host).arg(port);
}

// The group's keys, read from the file's lines.
QHash<QString, QString> readGroup(const QStringList &lines)
{
    QHash<QString, QString> values;
    bool inGroup = false;
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'[')) {
            inGroup = trimmed == kGroup;
            continue;
        }
        if (!inGroup || trimmed.startsWith(u'#'))
            continue;
        const QString key = keyOf(trimmed);
        if (!key.isEmpty())
            values.insert(key, unescape(trimmed.mid(trimmed.indexOf(u'=') + 1)));
    }
    return values;
}

// Sets the key's line in the group, adding the line or the group as needed.
void setInGroup(QStringList &lines, const QString &key, const QString &value)
{
    const QString line = key + u'=' + escape(value);
    qsizetype groupStart = -1;
    qsizetype groupEnd = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString trimmed = lines.at(i).trimmed();
        if (trimmed.startsWith(u'[')) {
            if (groupStart >= 0) {
                groupEnd = i;
                break;
            }
            if (trimmed == kGroup)
                groupStart = i;
            continue;
        }
        if (groupStart >= 0 && !trimmed.startsWith(u'#') && keyOf(trimmed) == key) {
            lines[i] = line;
            return;
        }
    }
    if (groupStart < 0) {
        if (!lines.isEmpty() && !lines.last().isEmpty())
            lines.append(QString());
        lines.append(kGroup);
        lines.append(line);
        return;
    }
    // After the group's last line that is not blank.
    qsizetype at = groupEnd;
    while (at > groupStart + 1 && lines.at(at - 1).trimmed().isEmpty())
        --at;
    lines.insert(at, line);
}

} // namespace

KdeProxyStore::KdeProxyStore()
    : DesktopProxyStore(QStringLiteral("KDE"))
{ }

bool KdeProxyStore::present()
{
    const QStringList current = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    return current.contains(QStringLiteral("KDE"), Qt::CaseInsensitive);
}

QString KdeProxyStore::configPath()
{
    QString folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.config");
    return folder + QStringLiteral("/kioslaverc");
}

QString KdeProxyStore::info(const QString &) const
{
    return QStringLiteral("Proxy settings of the desktop session (%1)\n").arg(configPath());
}

std::optional<DesktopProxy> KdeProxyStore::readDesktop()
{
    QStringList lines;
    QFile file(configPath());
    if (file.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(file.readAll()).split(u'\n');
    else if (file.exists())
        return std::nullopt;
    const QHash<QString, QString> values = readGroup(lines);
    DesktopProxy desktop;
    bool isNumber = false;
    const int type = values.value(kProxyType).trimmed().toInt(&isNumber);
    desktop.mode = QString::number(isNumber ? type : 0);
    parseProxy(values.value(kHttp), desktop.httpHost, desktop.httpPort);
    parseProxy(values.value(kHttps), desktop.httpsHost, desktop.httpsPort);
    desktop.autoConfigUrl = values.value(kScript);
    return desktop;
}

bool KdeProxyStore::writeDesktop(const DesktopProxy &before, const DesktopProxy &after)
{
    const QString path = configPath();
    QStringList lines;
    QFile current(path);
    const bool existed = current.exists();
    if (existed) {
        if (!current.open(QIODevice::ReadOnly))
            return false;
        lines = QString::fromUtf8(current.readAll()).split(u'\n');
        current.close();
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
    }
    bool changed = false;
    const auto set = [&](const QString &key, const QString &value) {
        setInGroup(lines, key, value);
        changed = true;
    };
    if (after.httpHost != before.httpHost || after.httpPort != before.httpPort)
        set(kHttp, proxyValue(after.httpHost, after.httpPort));
    if (after.httpsHost != before.httpsHost || after.httpsPort != before.httpsPort)
        set(kHttps, proxyValue(after.httpsHost, after.httpsPort));
    if (after.autoConfigUrl != before.autoConfigUrl)
        set(kScript, after.autoConfigUrl);
    if (after.mode != before.mode)
        set(kProxyType, after.mode);
    if (!changed)
        return true;

    lines.append(QString()); // the file ends with a line break
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (existed)
        file.setPermissions(QFileInfo(path).permissions());
    file.write(lines.join(u'\n').toUtf8());
    if (!file.commit())
        return false;

    // KIO programs read the file again when told to; Chromium watches it.
    // Only a session bus that is there: none is started for this.
    const bool haveBus = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")
        || QFile::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus"));
    if (GDBusConnection *bus = haveBus ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr) {
        g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
            "reparseSlaveConfiguration", g_variant_new("(s)", ""), nullptr);
        // Out before the program ends.
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }
    return true;
}

DesktopProxy KdeProxyStore::asStored(DesktopProxy proxy) const
{
    // A proxy line without a host holds no port either.
    if (proxy.httpHost.isEmpty())
        proxy.httpPort = 0;
    if (proxy.httpsHost.isEmpty())
        proxy.httpsPort = 0;
    return proxy;
}
