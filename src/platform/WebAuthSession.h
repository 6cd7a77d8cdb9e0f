#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class UrlOpener;
class UrlRouter;

// Shows a page in the system browser and waits for the browser to open a
// callback address (tessarwind://…), which reaches the program through
// UrlRouter. The wait always ends, exactly once: with the callback
// address, with cancel(), with the time-out, or as soon as the page is
// known not to be shown (at once, or when the browser launcher gives up).
class WebAuthSession final : public QObject
{
    Q_OBJECT

public:
    enum class Error
    {
        Cancelled, // cancel() was called: the user gave up on the page
        TimedOut, // no callback came in time
    };
    static QString describe(Error error);

    // Neither an address nor an error: the page could not be shown, for
    // the reason given.
    struct Outcome
    {
        std::optional<QUrl> callbackUrl;
        std::optional<Error> error;
        QString notShownReason;
    };

    static constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::minutes(15);

    // callback: the start of the callback address, its scheme alone or its
    // scheme and host (UrlRouter::addWaiter). opener shows the page, router
    // brings the callback address back; both must outlive the session.
    WebAuthSession(
        QUrl url, QString callback, UrlOpener &opener, UrlRouter &router, QObject *parent = nullptr);
    ~WebAuthSession() override;
    Q_DISABLE_COPY_MOVE(WebAuthSession)

    // Default: kDefaultTimeout.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // Starts once; finished() is emitted later, never from inside start().
    void start();
    void cancel();
    bool isWaiting() const { return m_ticket != 0; }

signals:
    void finished(const WebAuthSession::Outcome &outcome);

private:
    void finish(Outcome outcome);

    const QUrl m_url;
    const QString m_callback;
    UrlOpener &m_opener;
    UrlRouter &m_router;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    QTimer m_timer;
    int m_ticket = 0;
    bool m_started = false;
    bool m_finished = false;
};
