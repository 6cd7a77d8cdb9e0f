#pragma once

#include "platform/WebAuthSession.h"

#include <QString>

// The card set-up's error, with the readable description the commitment
// screen shows after "Failed to add card: ". The first four kinds are the
// set-up's own; the others pass on, unchanged, what failed beneath it.
class StripeError final
{
public:
    enum class Kind
    {
        EdgeFunctionError, // "Stripe error: " + the function's text
        NoCheckoutUrlReturned, // "No checkout URL returned from Stripe"
        NoPaymentIntentReturned, // "No payment intent ID returned"
        CheckoutCancelled, // "Checkout was cancelled"
        Transport, // no answer (no network, time-out): the client's description
        Decoding, // the answer is not the JSON object expected
        WebAuthentication, // the page's wait ended with an error (cancel, time-out), or the page was not
                           // shown
    };

    static StripeError edgeFunctionError(const QString &text) { return {Kind::EdgeFunctionError, text}; }
    static StripeError noCheckoutUrlReturned() { return {Kind::NoCheckoutUrlReturned, {}}; }
    static StripeError noPaymentIntentReturned() { return {Kind::NoPaymentIntentReturned, {}}; }
    static StripeError checkoutCancelled() { return {Kind::CheckoutCancelled, {}}; }
    static StripeError transport(const QString &description) { return {Kind::Transport, description}; }
    static StripeError decoding(const QString &reason) { return {Kind::Decoding, reason}; }
    static StripeError webAuthentication(WebAuthSession::Error error)
    {
        return {Kind::WebAuthentication, WebAuthSession::describe(error)};
    }
    static StripeError pageNotShown(const QString &reason) { return {Kind::WebAuthentication, reason}; }

    Kind kind() const { return m_kind; }
    // The carried text: the function's message, or the description passed on.
    const QString &text() const { return m_text; }
    QString description() const;

private:
    StripeError(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    { }

    Kind m_kind;
    QString m_text;
};
