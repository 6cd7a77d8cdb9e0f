/*
 * Runs the card set-up in two chained steps. callEdgeFunction posts a JSON body to the payment
 * function and turns its answer into the set-up page's address. openWebAuthSession then shows that
 * page and waits for the browser to come back to an address under kCallbackPrefix.
 * setupPaymentMethod links the two through promises: the first failure passes on as a StripeError,
 * and otherwise it reports whether the page ended on the success address. The constructor
 * registers a router handler for the prefix that emits lateSetupFinished, and the destructor
 * clears it. Pages still open are kept as guarded pointers so that cancelPaymentSetup can reach
 * them.
 */
#include "services/StripeService.h"

#include "platform/BackendClient.h"
#include "platform/UrlOpener.h"
#include "platform/UrlRouter.h"
#include "platform/WebAuthSession.h"
#include "services/SupabaseService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

// Both addresses start with kCallbackPrefix, so either one reaches the router and the waiting
// page; isSuccess tells them apart by the "setup-success" piece alone.
const QString StripeService::kSuccessUrl = QStringLiteral("tessarwind://stripe/setup-success");
const QString StripeService::kCancelUrl = QStringLiteral("tessarwind://stripe/setup-cancel");
const QString StripeService::kCallbackPrefix = QStringLiteral("tessarwind://stripe");

namespace {

// The payment function's answer to "create-setup-session": "url" and "error"
// are optional texts (missing or null: nothing); any other type, or a body
// that is no JSON object, cannot be read.
struct EdgeResponse
{
    std::optional<QString> url;
    std::optional<QString> error;
};

// Reads both members the same way, through a pointer to each field, "url" first. For example,
// {"url": null, "error": "declined"} gives no url and the error text, while {"url": 5} fails at
// once and "error" is never looked at.
Result<EdgeResponse, StripeError> decodeEdgeResponse(const QByteArray &body)
{
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // An empty body, a parse error or a top-level array all fail here, before any member is read.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return StripeError::decoding(QStringLiteral("the answer is not a JSON object"));
    const QJsonObject object = document.object();
    EdgeResponse response;
    for (const auto &[key, field] : {std::pair {QStringLiteral("url"), &response.url},
             std::pair {QStringLiteral("error"), &response.error}}) {
        const QJsonValue value = object.value(key);
        // A missing or null member leaves its optional empty instead of failing the answer.
        if (value.isUndefined() || value.isNull())
            continue;
        if (!value.isString())
            return StripeError::decoding(QStringLiteral("\"%1\" is not a text").arg(key));
        *field = value.toString();
    }
    return response;
}

} // namespace

StripeService::StripeService(SupabaseService &backend, UrlRouter &router, UrlOpener &opener, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_router(router)
    , m_opener(&opener)
    , m_webAuthTimeout(WebAuthSession::kDefaultTimeout)
{
    // The handler captures this, so it must be cleared before the service is destroyed; the
    // destructor does that.
    m_router.setRouteHandler(
        kCallbackPrefix, [this](const QUrl &callback) { emit lateSetupFinished(isSuccess(callback)); });
}

StripeService::~StripeService()
{
    // Clears the handler set in the constructor, so the router can no longer call a lambda whose
    // this is gone.
    m_router.setRouteHandler(kCallbackPrefix, nullptr);
}

bool StripeService::isSuccess(const QUrl &callback)
{
    // A plain substring test on the whole address: the success address gives true, while the
    // cancel address or any other callback under the prefix gives false.
    return callback.toString().contains(QStringLiteral("setup-success"));
}

QUrl StripeService::edgeFunctionUrl()
{
    return m_backend.client().settings().endpoint(QStringLiteral("/functions/v1/stripe"));
}

StripeService::Reply<bool> StripeService::setupPaymentMethod(const QString &userId)
{
    const QMap<QString, QString> members {
        {QStringLiteral("action"), QStringLiteral("create-setup-session")},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("success_url"), kSuccessUrl},
        {QStringLiteral("cancel_url"), kCancelUrl},
    };
    Promise<Result<bool, StripeError>> promise;
    // The page opens only after the function returned a usable address; a failure here resolves
    // the promise at once and no page is shown.
    callEdgeFunction(members).then(this, [this, promise](const Result<QUrl, StripeError> &page) {
        if (!page) {
            promise.resolve(page.error());
            return;
        }
        // Waits on the same prefix the router handler was registered for.
        openWebAuthSession(page.value(), kCallbackPrefix)
            .then(this, [promise](const Result<QUrl, StripeError> &callback) {
                if (!callback) {
                    promise.resolve(callback.error());
                    return;
                }
                // A cancel callback resolves to false, not to an error; only a failed wait or a
                // page not shown is an error.
                promise.resolve(isSuccess(callback.value()));
            });
    });
    return promise.future();
}

StripeService::Reply<QUrl> StripeService::callEdgeFunction(const QMap<QString, QString> &members)
{
    QJsonObject body;
    for (auto it = members.cbegin(); it != members.cend(); ++it)
        body.insert(it.key(), it.value());

    BackendClient &client = m_backend.client();
    QNetworkRequest request(edgeFunctionUrl());
    // Qt aborts the transfer if no data moves for kRequestTimeoutMs, that is 60 seconds.
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    // The payment function takes the key with the "Bearer " prefix.
    request.setRawHeader("apikey", "Bearer " + client.settings().publishableKey.toUtf8());
    // The token held right now, as it is: the set-up page is opened at once
    // after the user asked for it.
    if (const auto session = client.currentSession(); session && !session->accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + session->accessToken.toUtf8());

    Promise<Result<QUrl, StripeError>> promise;
    // The answer lambda holds only the promise, not the service.
    client.send("POST", request, QJsonDocument(body).toJson(QJsonDocument::Compact))
        .then(this, [promise](const Result<BackendClient::HttpReply, BackendError> &reply) {
            if (!reply) {
                promise.resolve(StripeError::transport(reply.error().description()));
                return;
            }
            // The status is not looked at: an error answer carries its
            // message in the body like any other.
            const auto response = decodeEdgeResponse(reply.value().body);
            if (!response) {
                promise.resolve(response.error());
                return;
            }
            // An "error" member wins over any url: an answer holding both fails with the
            // function's text.
            if (response.value().error) {
                promise.resolve(StripeError::edgeFunctionError(*response.value().error));
                return;
            }
            if (const auto &text = response.value().url) {
                // Strict parsing refuses a malformed address. An invalid or empty one falls
                // through to noCheckoutUrlReturned, as does an answer with no url at all.
                const QUrl url(*text, QUrl::StrictMode);
                if (url.isValid() && !url.isEmpty()) {
                    promise.resolve(url);
                    return;
                }
            }
            promise.resolve(StripeError::noCheckoutUrlReturned());
        });
    return promise.future();
}

StripeService::Reply<QUrl> StripeService::openWebAuthSession(const QUrl &url, const QString &callback)
{
    // The service is the parent, so a session that never finishes is still destroyed with it.
    auto *session = new WebAuthSession(url, callback, *m_opener, m_router, this);
    session->setTimeout(m_webAuthTimeout);
    // Drops entries that QPointer has already nulled for deleted sessions, so the list does not
    // keep growing with finished pages.
    m_sessions.removeAll(nullptr);
    m_sessions.append(session);

    Promise<Result<QUrl, StripeError>> promise;
    connect(
        session, &WebAuthSession::finished, this, [session, promise](const WebAuthSession::Outcome &outcome) {
            // deleteLater rather than delete, because the session is still emitting finished while
            // this runs.
            session->deleteLater();
            // An error outranks a callback address; with neither, the page was never shown and the
            // session's reason is passed on.
            if (outcome.error)
                promise.resolve(StripeError::webAuthentication(*outcome.error));
            else if (outcome.callbackUrl)
                promise.resolve(*outcome.callbackUrl);
            else
                promise.resolve(StripeError::pageNotShown(outcome.notShownReason));
        });
    // Started only after the connection is made, so a finished signal sent from within start is
    // not missed.
    session->start();
    return promise.future();
}

void StripeService::cancelPaymentSetup()
{
    // A const view keeps the list from detaching; entries already nulled are skipped.
    for (const QPointer<WebAuthSession> &session : std::as_const(m_sessions)) {
        if (session)
            session->cancel();
    }
}
