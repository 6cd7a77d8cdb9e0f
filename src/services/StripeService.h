#pragma once

#include "platform/Future.h"
#include "platform/Result.h"
#include "services/StripeError.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

class SupabaseService;
class UrlOpener;
class UrlRouter;
class WebAuthSession;

// Saves a payment card with Stripe without the program ever seeing it: the
// payment function hands out the address of Stripe's card set-up page, the
// page is shown in the browser, and the browser comes back to one of our two
// callback addresses. Those addresses always come here, also once no set-up
// waits for them any more (the user gave up waiting, then finished the page).
// Main thread only.
class StripeService final : public QObject
{
    Q_OBJECT

public:
    template <typename T> using Reply = Future<Result<T, StripeError>>;

    static const QString kSuccessUrl; // "tessarwind://stripe/setup-success"
    static const QString kCancelUrl; // "tessarwind://stripe/setup-cancel"
    static const QString kCallbackPrefix; // "tessarwind://stripe"
    static constexpr int kRequestTimeoutMs = 60'000;

    // The set-up page opens with opener, its callback comes back through
    // router; all three must outlive the service.
    StripeService(SupabaseService &backend, UrlRouter &router, UrlOpener &opener, QObject *parent = nullptr);
    ~StripeService() override;
    Q_DISABLE_COPY_MOVE(StripeService)

    // The project URL followed by "/functions/v1/stripe".
    QUrl edgeFunctionUrl();

    // True when the page ended on the success address, false on any other
    // callback address; fails with the request's or the page's error.
    Reply<bool> setupPaymentMethod(const QString &userId);
    // The set-up page's address from the payment function. The caller's map
    // holds "action" already.
    Reply<QUrl> callEdgeFunction(const QMap<QString, QString> &members);
    // The callback address the page ended on; callback as for
    // WebAuthSession.
    Reply<QUrl> openWebAuthSession(const QUrl &url, const QString &callback);
    // Ends every page still waiting, as if the user closed it.
    void cancelPaymentSetup();

    // Another browser, and the longest wait for the page (default:
    // WebAuthSession's).
    void setUrlOpener(UrlOpener &opener) { m_opener = &opener; }
    void setWebAuthTimeout(std::chrono::milliseconds timeout) { m_webAuthTimeout = timeout; }

signals:
    // A set-up page came back when no set-up waited for it any more; saved
    // when it ended on the success address.
    void lateSetupFinished(bool saved);

private:
    static bool isSuccess(const QUrl &callback);

    SupabaseService &m_backend;
    UrlRouter &m_router;
    UrlOpener *m_opener;
    std::chrono::milliseconds m_webAuthTimeout;
    QList<QPointer<WebAuthSession>> m_sessions;
};
