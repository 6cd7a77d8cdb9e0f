#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

// Where the addresses opened in the program go (tessarwind:// callbacks from
// the browser, handed over by SingleInstance or given on the command line).
// A web authentication session waiting for its callback scheme takes the
// address first; every other address goes to the handler the application
// entry sets (the sign-in callback). Addresses that arrive before that
// handler exists are kept and handed to it when it is set. Main thread only.
class UrlRouter final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QUrl &)>;

    explicit UrlRouter(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(UrlRouter)

    void setFallbackHandler(Handler handler);

    // Registers a one-shot waiter for addresses of the given scheme and
    // returns its ticket. When several wait, the newest one takes the address:
    // its page is the one the user has in front of them.
    int addWaiter(const QString &scheme, Handler handler);
    void removeWaiter(int ticket);
    bool hasWaiter(int ticket) const;

    void route(const QUrl &url);

private:
    struct Waiter
    {
        int ticket;
        QString scheme;
        Handler handler;
    };

    QList<Waiter> m_waiters;
    int m_nextTicket = 1;
    Handler m_fallback;
    QList<QUrl> m_pending;
};
