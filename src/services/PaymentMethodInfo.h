#pragma once

#include <QString>

// The saved card as the payment function reports it. Built only by
// SupabaseService::getPaymentMethod(); neither stored nor encoded.
struct PaymentMethodInfo
{
    QString brand;
    QString last4;
    int expMonth = 0;
    int expYear = 0;
    QString stripePaymentMethodId; // sent back as "payment_method_id"

    bool operator==(const PaymentMethodInfo &) const = default;
};
