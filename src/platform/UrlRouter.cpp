#include "platform/UrlRouter.h"

#include "platform/Console.h"

namespace {
// Addresses kept for a handler that is not set yet; a flood beyond this is
// no sign-in and is dropped.
constexpr qsizetype kMaxPending = 16;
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

int UrlRouter::addWaiter(const QString &scheme, Handler handler)
{
    const int ticket = m_nextTicket++;
    m_waiters.append({ticket, scheme, std::move(handler)});
    return ticket;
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
        if (url.scheme().compare(m_waiters.at(i).scheme, Qt::CaseInsensitive) != 0)
            continue;
        // Removed before the call: the waiter may start another wait.
        const Handler handler = m_waiters.takeAt(i).handler;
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
