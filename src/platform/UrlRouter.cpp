#include "platform/UrlRouter.h"

#include "platform/Console.h"

namespace {
// Addresses kept for a handler that is not set yet; a flood beyond this is
// no sign-in and is dropped.
constexpr qsizetype kMaxPending = 16;

// Whether url begins with start: a scheme alone, or a scheme and a host
// (compared without case, as the address's own are).
bool begins(const QUrl &url, const QString &start)
{
    const qsizetype separator = start.indexOf(QLatin1String("://"));
    const QStringView scheme = QStringView(start).left(separator < 0 ? start.size() : separator);
    if (url.scheme().compare(scheme, Qt::CaseInsensitive) != 0)
        return false;
    return separator < 0
        || url.host().compare(QStringView(start).mid(separator + 3), Qt::CaseInsensitive) == 0;
}

} // namespace

UrlRouter::UrlRouter(QObject *parent)
    : QObject(parent)
{ }

void UrlRouter::setFallbackHandler(Handler handler)
{
    m_fallback = std::move(handler);
    if (!m_fallback)
        return;
    const QList<QUrl> pending = std::exchange(m_pending, {});
    for (const QUrl &url : pending)
        m_fallback(url);
}

void UrlRouter::setRouteHandler(const QString &prefix, Handler handler)
{
    m_routes.removeIf([&prefix](const Route &route) { return route.prefix == prefix; });
    if (handler)
        m_routes.append({prefix, std::move(handler)});
}

int UrlRouter::addWaiter(const QString &callback, Handler handler)
{
    const int ticket = m_nextTicket++;
    m_waiters.append({ticket, callback, std::move(handler)});
    return ticket;
}

const UrlRouter::Route *UrlRouter::routeOf(const QUrl &url) const
{
    for (const Route &route : m_routes) {
        if (begins(url, route.prefix))
            return &route;
    }
    return nullptr;
}

bool UrlRouter::waitsFor(const Waiter &waiter, const QUrl &url) const
{
    // A waiter of a scheme alone leaves the routes' addresses to them.
    const bool schemeAlone = !waiter.callback.contains(QLatin1String("://"));
    return begins(url, waiter.callback) && !(schemeAlone && routeOf(url));
}

void UrlRouter::removeWaiter(int ticket)
{
    m_waiters.removeIf([ticket](const Waiter &waiter) { return waiter.ticket == ticket; });
}

bool UrlRouter::hasWaiter(int ticket) const
{
    return std::any_of(m_waiters.cbegin(), m_waiters.cend(),
        [ticket](const Waiter &waiter) { return waiter.ticket == ticket; });
}

void UrlRouter::route(const QUrl &url)
{
    for (qsizetype i = m_waiters.size() - 1; i >= 0; --i) {
        if (!waitsFor(m_waiters.at(i), url))
            continue;
        // Removed before the call: the waiter may start another wait.
        const Handler handler = m_waiters.takeAt(i).handler;
        handler(url);
        return;
    }
    if (const Route *route = routeOf(url)) {
        // A copy: the handler may change the routes.
        const Handler handler = route->handler;
        handler(url);
        return;
    }
    if (m_fallback) {
        m_fallback(url);
        return;
    }
    if (m_pending.size() < kMaxPending)
        m_pending.append(url);
    else
        Console::warning(
            QStringLiteral("UrlRouter: dropped an address: no handler yet and too many waiting"));
}
