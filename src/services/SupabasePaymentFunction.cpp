/*
 * Talks to the backend's payment function. Every call is a JSON POST built by
 * postToPaymentFunction, which first makes a signed-in user's token current and then adds the key
 * and token headers. callEdgeFunction adds the action name and flattens an object answer into a
 * text map, which createPaymentIntent and settlePaymentIntent read. getPaymentMethod and
 * detachPaymentMethod read the reply themselves. readActionReply checks in order: transport, then
 * status, then JSON, then an "error" member. detachPaymentMethod instead lets a text "error"
 * member speak before the status.
 */
#include "services/SupabaseService.h"

#include "platform/Console.h"
#include "services/SupabaseRows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <cmath>

// SupabaseService: the payment function.

namespace {

// Whole numbers below 9e15 fit a qint64 exactly and print without decimals, so 1500.0 gives
// "1500". Others keep 17 significant digits, so 0.1 gives "0.10000000000000001".
QString numberText(double number)
{
    if (std::trunc(number) == number && std::abs(number) < 9.0e15)
        return QString::number(qint64(number));
    return QString::number(number, 'g', 17);
}

// Accepts only whole JSON numbers within ±2e9, inside int's range: 12.0 gives 12, while 12.5 or
// the text "12" give nothing.
std::optional<int> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::abs(number) > 2.0e9)
        return std::nullopt;
    return int(number);
}

// The payment function's body text in an error: UTF-8, or "Unknown error".
QString bodyText(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    // One invalid UTF-8 sequence anywhere replaces the whole text, not only the bad bytes.
    return decoder.hasError() ? QStringLiteral("Unknown error") : text;
}

// The message carries the status and the body text; for example, status 402 with the body
// "declined" gives "HTTP 402: declined", and the status also goes in as its own value.
SupabaseServiceError httpFailure(const BackendClient::HttpReply &reply)
{
    return SupabaseServiceError::edgeFunctionError(
        QStringLiteral("HTTP %1: ").arg(reply.status) + bodyText(reply.body), reply.status);
}

// The payment function's answer read as JSON: an object or an array.
Result<QJsonDocument, SupabaseServiceError> readJson(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // The parser's own message and the byte offset of the fault go into the error text.
    if (parseError.error != QJsonParseError::NoError)
        return SupabaseServiceError::unreadableJson(
            QStringLiteral("The payment function's answer is not JSON: %1 at offset %2.")
                .arg(parseError.errorString())
                .arg(parseError.offset));
    // Any document that parsed but is neither an object nor an array is refused here too.
    if (!document.isObject() && !document.isArray())
        return SupabaseServiceError::unreadableJson(
            QStringLiteral("The payment function's answer is not a JSON object or array."));
    return document;
}

// The payment function's answer to an action that must succeed: a transport
// failure, an error status, a body that is not JSON or an "error" member is a
// failure; otherwise the body as JSON.
Result<QJsonDocument, SupabaseServiceError> readActionReply(
    const Result<BackendClient::HttpReply, BackendError> &result)
{
    if (!result)
        return SupabaseServiceError::backend(result.error());
    const BackendClient::HttpReply &reply = result.value();
    // A refused request is a failure, whatever its body says.
    if (reply.status >= 400)
        return httpFailure(reply);
    const auto json = readJson(reply.body);
    if (!json)
        return json.error();
    // On an array answer, object() is empty, so no "error" is found and the array passes; a
    // non-text "error" member is ignored.
    const QJsonValue error = json.value().object().value(QLatin1String("error"));
    if (error.isString())
        return SupabaseServiceError::edgeFunctionError(error.toString());
    return json.value();
}

} // namespace

QUrl SupabaseService::paymentFunctionUrl() const
{
    return m_client->settings().endpoint(QStringLiteral("/functions/v1/stripe"));
}

BackendClient::Reply<BackendClient::HttpReply> SupabaseService::postToPaymentFunction(const QJsonObject &body)
{
    // Serialised once; the lambda keeps its own copy, so the send made after a token refresh uses
    // the same bytes.
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // Builds and sends one request with the given token; an empty token leaves out the
    // Authorization header.
    auto sendWith = [this, payload](const QString &accessToken) {
        QNetworkRequest request(paymentFunctionUrl());
        // The payment function's time-out (kPaymentTimeoutMs) is the client's
        // own unless a test shortened it.
        request.setTransferTimeout(qMin(kPaymentTimeoutMs, m_client->requestTimeout()));
        request.setRawHeader("Content-Type", "application/json");
        // The payment function takes the key with the "Bearer " prefix.
        request.setRawHeader("apikey", "Bearer " + m_client->settings().publishableKey.toUtf8());
        if (!accessToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        return m_client->send("POST", request, payload);
    };
    // When signed out, the request is sent at once with only the key and no refresh is tried.
    if (!m_client->currentSession())
        return sendWith(QString());

    // A stored token may have expired while the computer slept: refresh it
    // first, so a stake resolved after a wake-up still reaches the function.
    Promise<Result<BackendClient::HttpReply, BackendError>> promise;
    m_client->validSession().then(
        this, [promise, sendWith](const Result<AuthSession, BackendError> &session) {
            if (!session) {
                // A failed refresh is passed on through beforeSending, and no request is made.
                promise.resolve(session.error().beforeSending());
                return;
            }
            // The send's result, success or failure, is forwarded unchanged.
            sendWith(session.value().accessToken).then([promise](const auto &reply) {
                promise.resolve(reply);
            });
        });
    return promise.future();
}

SupabaseService::Reply<SupabaseService::StringMap> SupabaseService::callEdgeFunction(
    const QString &action, const StringMap &params)
{
    QJsonObject body;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        body.insert(it.key(), it.value());
    // Inserted after the params, so an "action" key among them is overwritten.
    body.insert(QStringLiteral("action"), action);

    Promise<Result<StringMap, SupabaseServiceError>> promise;
    postToPaymentFunction(body).then(
        this, [promise](const Result<BackendClient::HttpReply, BackendError> &result) {
            const auto json = readActionReply(result);
            if (!json) {
                promise.resolve(json.error());
                return;
            }
            // An array answer passes readActionReply but has no members to read, so it counts as
            // no data.
            if (!json.value().isObject()) {
                promise.resolve(SupabaseServiceError::noDataReturned());
                return;
            }
            const QJsonObject object = json.value().object();
            StringMap map;
            // Only texts, numbers and booleans are kept; null, arrays and nested objects are
            // dropped. For example, {"id":"a","amount":500,"live":true,"meta":{}} gives "a", "500"
            // and "true".
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                const QJsonValue value = it.value();
                if (value.isString())
                    map.insert(it.key(), value.toString());
                else if (value.isDouble())
                    map.insert(it.key(), numberText(value.toDouble()));
                else if (value.isBool())
                    map.insert(it.key(), value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            }
            promise.resolve(map);
        });
    return promise.future();
}

SupabaseService::Reply<std::optional<QString>> SupabaseService::createPaymentIntent(
    qint64 amountCents, const QString &paymentMethodId)
{
    Promise<Result<std::optional<QString>, SupabaseServiceError>> promise;
    // The amount goes as decimal text, so 2500 cents is sent as "2500".
    callEdgeFunction(QStringLiteral("create-payment-intent"),
        {{QStringLiteral("amount_cents"), QString::number(amountCents)},
            {QStringLiteral("payment_method_id"), paymentMethodId}})
        .then(this, [promise](const Result<StringMap, SupabaseServiceError> &reply) {
            if (!reply) {
                promise.resolve(reply.error());
                return;
            }
            const auto found = reply.value().constFind(QStringLiteral("paymentIntentId"));
            // A successful answer without "paymentIntentId" gives an empty optional, not an error;
            // a numeric id arrives as its text form.
            promise.resolve(found == reply.value().constEnd() ? std::optional<QString>()
                                                              : std::optional<QString>(*found));
        });
    return promise.future();
}

SupabaseService::Reply<Nothing> SupabaseService::settlePaymentIntent(
    HoldAction action, const QString &paymentIntentId)
{
    Promise<Result<Nothing, SupabaseServiceError>> promise;
    // The action name comes from holdActionName. The answer's members are ignored, and only
    // success or failure counts.
    callEdgeFunction(holdActionName(action), {{QStringLiteral("payment_intent_id"), paymentIntentId}})
        .then(this, [promise](const Result<StringMap, SupabaseServiceError> &reply) {
            if (reply)
                promise.resolve(Nothing());
            else
                promise.resolve(reply.error());
        });
    return promise.future();
}

SupabaseService::Reply<std::optional<PaymentMethodInfo>> SupabaseService::getPaymentMethod()
{
    Promise<Result<std::optional<PaymentMethodInfo>, SupabaseServiceError>> promise;
    postToPaymentFunction(QJsonObject {{QStringLiteral("action"), QStringLiteral("get-payment-method")}})
        .then(this, [promise](const Result<BackendClient::HttpReply, BackendError> &result) {
            // A refused request is a failure, not "no card on file".
            const auto json = readActionReply(result);
            if (!json) {
                promise.resolve(json.error());
                return;
            }
            // On an array answer, object() is empty, and the isObject test below keeps info empty.
            const QJsonObject object = json.value().object();
            std::optional<PaymentMethodInfo> info;
            const QJsonValue method = object.value(QLatin1String("paymentMethod"));
            const QJsonValue card = method.toObject().value(QLatin1String("card"));
            if (json.value().isObject() && method.isObject() && card.isObject()) {
                const QJsonObject c = card.toObject();
                const QJsonValue brand = c.value(QLatin1String("brand"));
                const QJsonValue last4 = c.value(QLatin1String("last4"));
                const auto month = wholeNumber(c.value(QLatin1String("exp_month")));
                const auto year = wholeNumber(c.value(QLatin1String("exp_year")));
                const QJsonValue id = method.toObject().value(QLatin1String("id"));
                // Any missing or mistyped field, or an expiry month or year that is not a whole
                // number, gives no card rather than an error.
                if (brand.isString() && last4.isString() && month && year && id.isString())
                    info = PaymentMethodInfo {
                        brand.toString(), last4.toString(), *month, *year, id.toString()};
            }
            promise.resolve(info);
        });
    return promise.future();
}

SupabaseService::Reply<Nothing> SupabaseService::detachPaymentMethod(const QString &paymentMethodId)
{
    Promise<Result<Nothing, SupabaseServiceError>> promise;
    postToPaymentFunction(QJsonObject {{QStringLiteral("action"), QStringLiteral("detach-payment-method")},
                              {QStringLiteral("payment_method_id"), paymentMethodId}})
        .then(this, [promise](const Result<BackendClient::HttpReply, BackendError> &result) {
            if (!result) {
                promise.resolve(SupabaseServiceError::backend(result.error()));
                return;
            }
            const BackendClient::HttpReply &reply = result.value();
            // The body is read as JSON even on an error status, so the function's own message can
            // be reported.
            const auto json = readJson(reply.body);
            const QJsonValue error
                = json ? json.value().object().value(QLatin1String("error")) : QJsonValue();
            // A text "error" member is checked first and reported as a payment-method error,
            // whatever the status.
            if (error.isString()) {
                promise.resolve(SupabaseServiceError::paymentMethod(error.toString()));
                return;
            }
            // An error status is a failed removal whatever its body says:
            // the card must not be shown as removed.
            if (reply.status >= 400) {
                promise.resolve(httpFailure(reply));
                return;
            }
            // A status below 400 whose body is not a JSON object or array still fails.
            if (!json) {
                promise.resolve(json.error());
                return;
            }
            promise.resolve(Nothing());
        });
    return promise.future();
}
