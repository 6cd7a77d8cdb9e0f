#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Where the addresses opened in the program go (tessarwind:// callbacks from
// the browser, handed over by SingleInstance or given on the command line).
// A web authentication session waiting for its callback takes the address
// first; every other address goes to the handler of its route when it has
// one (the card set-up's links), else to the handler the application entry
// sets (the sign-in callback). Addresses that arrive before that handler
// exists are kept and handed to it when it is set. Main thread only.
//
// A waiter names the start of the addresses it waits for: a scheme alone
// ("tessarwind") or a scheme and host ("tessarwind://stripe"). A waiter of a
// scheme alone takes no address of a route: a route's addresses reach only
// its own waiters or its handler, whoever else waits.
class UrlRouter final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QUrl &)>;

    explicit UrlRouter(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(UrlRouter)

    void setFallbackHandler(Handler handler);
    // The handler of the addresses that begin with prefix (a scheme and a
    // host) when no waiter takes them; a null handler ends the route.
    void setRouteHandler(const QString &prefix, Handler handler);

    // Registers a one-shot waiter for addresses that begin with callback
    // and returns its ticket. When several wait, the newest one takes the
    // address: its page is the one the user has in front of them.
    int addWaiter(const QString &callback, Handler handler);
    void removeWaiter(int ticket);
    bool hasWaiter(int ticket) const;

    void route(const QUrl &url);

private:
    struct Waiter
    {
        int ticket;
        QString callback;
        Handler handler;
    };
    struct Route
    {
        QString prefix;
        Handler handler;
    };

    // The route the address belongs to, or null.
    const Route *routeOf(const QUrl &url) const;
    bool waitsFor(const Waiter &waiter, const QUrl &url) const;

    QList<Waiter> m_waiters;
    QList<Route> m_routes;
    int m_nextTicket = 1;
    Handler m_fallback;
    QList<QUrl> m_pending;
};
