#pragma once

#include "Context.h"

#include <QJsonObject>

#include <optional>

class AuthApi;

// The payment function /functions/v1/stripe and the card set-up page that it
// hands out, over simulated cards and payment intents. The user is always
// the token's, never one named in the body.
class PaymentFunction final
{
public:
    PaymentFunction(Context &context, AuthApi &auth);

    Reply handleFunction(const Request &request);
    // /checkout/setup/<id>[/save|/cancel]
    Reply handleCheckout(const Request &request);

    // For the test routes.
    std::optional<QJsonObject> attachCard(const QString &userId, const QString &cardNumber, QString *error);
    QJsonObject snapshot() const;

private:
    Reply createSetupSession(const QString &userId, const QJsonObject &body);
    Reply getPaymentMethod(const QString &userId);
    Reply detachPaymentMethod(const QString &userId, const QJsonObject &body);
    Reply createPaymentIntent(const QString &userId, const QJsonObject &body);
    Reply resolveIntent(const QString &userId, const QJsonObject &body, bool capture);

    Context &m_ctx;
    AuthApi &m_auth;
};
