#include "services/StripeError.h"

QString StripeError::description() const
{
    switch (m_kind) {
    case Kind::EdgeFunctionError:
        return QStringLiteral("Stripe error: ") + m_text;
    case Kind::NoCheckoutUrlReturned:
        return QStringLiteral("No checkout URL returned from Stripe");
    case Kind::NoPaymentIntentReturned:
        return QStringLiteral("No payment intent ID returned");
    case Kind::CheckoutCancelled:
        return QStringLiteral("Checkout was cancelled");
    case Kind::Transport:
    case Kind::WebAuthentication:
        return m_text;
    case Kind::Decoding:
        return QStringLiteral("The data couldn't be read because it isn't in the correct format.");
    }
    return m_text;
}
