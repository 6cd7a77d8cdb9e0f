#include "blocking/DomainPolicy.h"

#include "model/BlocklistEntry.h"

#include <QUrl>

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

DomainPolicy::DomainPolicy()
    : m_set(std::make_shared<const DomainSet>())
{ }

QByteArray DomainPolicy::normalizedHost(const QString &host)
{
    // The resolver takes a name with any number of trailing dots for the name
    // without them, so every one is cut: before the conversion of
    // international names, which refuses empty labels, and after it, which
    // turns the full stops of other scripts ("\u3002", "\uFF0E", "\uFF61")
    // into ".".
    const auto isStop
        = [](QChar c) { return c == u'.' || c == u'\u3002' || c == u'\uFF0E' || c == u'\uFF61'; };
    qsizetype length = host.size();
    while (length > 0 && isStop(host[length - 1]))
        --length;
    const QStringView name = QStringView(host).first(length);
    const bool ascii = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x80; });
    QByteArray result = ascii ? name.toLatin1().toLower() : QUrl::toAce(name.toString());
    if (result.isEmpty())
        result = name.toString().toLower().toUtf8();
    while (result.endsWith('.'))
        result.chop(1);
    return result;
}

bool DomainPolicy::isValidHost(const QByteArray &host)
{
    if (host.isEmpty())
        return false;
    // An IPv6 literal, with or without its brackets (a URL's host has none).
    const QByteArray literal
        = host.startsWith('[') && host.endsWith(']') ? host.mid(1, host.size() - 2) : host;
    if (literal.contains(':') && !literal.contains('\0')) {
        in6_addr address {};
        return ::inet_pton(AF_INET6, literal.constData(), &address) == 1;
    }
    // A name, or an IPv4 address, which is written like one.
    bool labelStart = true;
    for (const char c : host) {
        if (c == '.') {
            if (labelStart)
                return false; // an empty label
            labelStart = true;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7f || c == '\\' || c == '%')
            return false;
        labelStart = false;
    }
    return !labelStart;
}

QString DomainPolicy::escapedForLog(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\')
            result += QLatin1String("\\\\");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            result += QLatin1String("\\x") + QString::number(uint(u), 16).rightJustified(2, u'0').toUpper();
        else if (u == 0x2028 || u == 0x2029)
            result += QLatin1String("\\u") + QString::number(uint(u), 16).toUpper();
        else
            result += c;
    }
    return result;
}

DomainPolicy::Added DomainPolicy::replace(const QSet<QString> &domains)
{
    auto next = std::make_shared<DomainSet>();
    next->given = domains;
    next->normalized.reserve(domains.size());
    for (const QString &domain : domains) {
        // An entry written as a web address blocks its host.
        const QByteArray normalized = normalizedHost(BlocklistEntry::host(domain));
        if (normalized.isEmpty())
            continue;
        next->normalized.insert(normalized);
        // "www." names a site's web address, and the site answers at the name
        // without it too: that is what a user who lists www.example.com means.
        // The name alone, not its other subdomains: mail.example.com is
        // another site, which the user may need.
        if (normalized.startsWith("www.") && normalized.size() > 4)
            next->alone.insert(normalized.mid(4));
    }

    std::shared_ptr<const DomainSet> previous;
    {
        std::unique_lock lock(m_mutex);
        previous = m_set;
        m_set = next;
    }

    Added added;
    for (const QByteArray &domain : std::as_const(next->normalized)) {
        if (!previous->normalized.contains(domain))
            added.domains.insert(domain);
    }
    for (const QByteArray &host : std::as_const(next->alone)) {
        // One that a domain covers is shut down with that domain.
        if (!previous->alone.contains(host) && !matches(previous->normalized, host)
            && !matches(next->normalized, host))
            added.hosts.insert(host);
    }
    return added;
}

QSet<QString> DomainPolicy::domains() const
{
    std::shared_lock lock(m_mutex);
    return m_set->given;
}

bool DomainPolicy::isBlocked(const QString &host) const
{
    return isBlockedNormalized(normalizedHost(host));
}

bool DomainPolicy::isBlockedNormalized(const QByteArray &host) const
{
    std::shared_lock lock(m_mutex);
    return matches(m_set->normalized, host) || m_set->alone.contains(host);
}

// The host and each of its parent domains are looked up in the set, so the
// cost does not grow with the number of blocked domains.
bool DomainPolicy::matches(const QSet<QByteArray> &domains, const QByteArray &host)
{
    if (domains.isEmpty() || host.isEmpty())
        return false;
    qsizetype from = 0;
    for (;;) {
        if (domains.contains(QByteArray::fromRawData(host.constData() + from, host.size() - from)))
            return true;
        const qsizetype dot = host.indexOf('.', from);
        if (dot < 0)
            return false;
        from = dot + 1;
    }
}
