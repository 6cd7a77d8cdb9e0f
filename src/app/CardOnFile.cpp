/*
 * Turns card-on-file actions into futures the commitment screen can wait on. load reads the
 * payment method, add runs the payment provider's set-up and reduces its answer to an optional
 * message, and remove reads the card and then detaches it. None of these futures fails: each
 * resolves to nothing or to a message.
 */
#include "app/CardOnFile.h"

#include "services/StripeService.h"
#include "services/SupabaseService.h"

namespace {

const QString kRemoveFailure = QStringLiteral("Failed to remove card: ");

} // namespace

CardOnFile::CardOnFile(SupabaseService &backend, StripeService &stripe, QObject *parent)
    : QObject(parent)
    , m_backend(backend)
    , m_stripe(stripe)
{
    // Only a late set-up that saved a card is forwarded; a late failure is dropped.
    connect(&m_stripe, &StripeService::lateSetupFinished, this, [this](bool saved) {
        if (saved)
            emit savedLate();
    });
}

CardOnFile::~CardOnFile() = default;

Future<std::optional<CardOnFile::Card>> CardOnFile::load()
{
    Promise<std::optional<Card>> card;
    m_backend.getPaymentMethod().then(
        this, [card](const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &onFile) {
            // A read error and no card on file both give nothing, so the caller cannot tell them
            // apart.
            if (onFile && onFile.value())
                card.resolve(Card {onFile.value()->brand, onFile.value()->last4});
            else
                card.resolve(std::nullopt);
        });
    return card.future();
}

CardOnFile::Outcome CardOnFile::add(const QString &userId)
{
    Promise<std::optional<QString>> outcome;
    m_stripe.setupPaymentMethod(userId).then(this, [outcome](const Result<bool, StripeError> &saved) {
        // An error becomes a failure message, false (the page was cancelled) becomes the cancel
        // message, and true becomes none.
        if (!saved)
            outcome.resolve(QStringLiteral("Failed to add card: ") + saved.error().description());
        else if (!saved.value())
            outcome.resolve(QStringLiteral("Card setup was cancelled."));
        else
            outcome.resolve(std::nullopt);
    });
    return outcome.future();
}

void CardOnFile::cancelAdd()
{
    m_stripe.cancelPaymentSetup();
}

CardOnFile::Outcome CardOnFile::remove()
{
    Promise<std::optional<QString>> outcome;
    m_backend.getPaymentMethod().then(
        this, [this, outcome](const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &card) {
            if (!card) {
                outcome.resolve(kRemoveFailure + card.error().description());
                return;
            }
            // With no card on file the outcome is none, so a second remove also succeeds.
            if (!card.value()) {
                outcome.resolve(std::nullopt);
                return;
            }
            // Detaching needs the payment method's id, which is why the card is read first.
            m_backend.detachPaymentMethod(card.value()->stripePaymentMethodId)
                .then(this, [outcome](const Result<Nothing, SupabaseServiceError> &detached) {
                    if (detached)
                        outcome.resolve(std::nullopt);
                    else
                        outcome.resolve(kRemoveFailure + detached.error().description());
                });
        });
    return outcome.future();
}
