#include "platform/WebAuthSession.h"

#include "platform/Console.h"
#include "platform/UrlOpener.h"
#include "platform/UrlRouter.h"

#include <QPointer>

QString WebAuthSession::describe(Error error)
{
    switch (error) {
    case Error::Cancelled:
        return QStringLiteral("The web authentication was cancelled");
    case Error::TimedOut:
        return QStringLiteral("The web authentication timed out");
    }
    return {};
}

WebAuthSession::WebAuthSession(
    QUrl url, QString callback, UrlOpener &opener, UrlRouter &router, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_callback(std::move(callback))
    , m_opener(opener)
    , m_router(router)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { finish({std::nullopt, Error::TimedOut, {}}); });
}

WebAuthSession::~WebAuthSession()
{
    if (m_ticket != 0)
        m_router.removeWaiter(m_ticket);
}

void WebAuthSession::start()
{
    if (m_started)
        return;
    m_started = true;

    // Waiting before the page opens: a quick browser cannot call back first.
    m_ticket = m_router.addWaiter(m_callback, [this](const QUrl &url) {
        m_ticket = 0; // the router has already let go of us
        QMetaObject::invokeMethod(
            this,
            [this, url] {
                finish({url, std::nullopt, {}});
            },
            Qt::QueuedConnection);
    });
    // The launcher may give up after this session has ended or gone.
    const QPointer<WebAuthSession> self(this);
    const auto notShown = [self](const QString &reason) {
        if (!self)
            return;
        Console::warning(QStringLiteral("WebAuthSession: the page could not be shown: ") + reason);
        QMetaObject::invokeMethod(
            self,
            [self, reason] {
                if (self)
                    self->finish({std::nullopt, std::nullopt, reason});
            },
            Qt::QueuedConnection);
    };
    if (!m_opener.openUrl(m_url, notShown)) {
        notShown(QStringLiteral("The page could not be opened in a web browser."));
        return;
    }
    m_timer.start(m_timeout);
}

void WebAuthSession::cancel()
{
    if (!m_started || m_finished)
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            finish({std::nullopt, Error::Cancelled, {}});
        },
        Qt::QueuedConnection);
}

void WebAuthSession::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    if (m_ticket != 0) {
        m_router.removeWaiter(m_ticket);
        m_ticket = 0;
    }
    emit finished(outcome);
}
