#include "model/BlocklistEntry.h"

#include <QUrl>

#include <algorithm>

namespace BlocklistEntry {

QString host(const QString &entry)
{
    const QString text = entry.trimmed();
    const bool schemed = text.contains(QLatin1String("://"));
    const bool address = schemed || std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'/' || c == u':' || c == u'?' || c == u'#' || c == u'@';
    });
    if (!address)
        return text;
    QString url = text;
    if (!schemed)
        url.prepend(text.startsWith(QLatin1String("//")) ? QLatin1String("http:") : QLatin1String("http://"));
    // What does not read as an address with a host (an IPv6 address written
    // alone, "https://exa mple.com") is taken as it stands.
    const QUrl parsed(url);
    return parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : text;
}

bool namesASite(const QString &entry)
{
    QString name = host(entry);
    while (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty())
        return false;
    // The international spelling refuses what no host name can hold.
    if (!QUrl::toAce(name).isEmpty())
        return true;
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    return name.contains(u':') && QUrl(QStringLiteral("http://[") + name + QStringLiteral("]/")).isValid();
}

} // namespace BlocklistEntry
