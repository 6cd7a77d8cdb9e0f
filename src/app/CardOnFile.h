#pragma once

#include "platform/Future.h"

#include <QObject>
#include <QString>

#include <optional>

class StripeService;
class SupabaseService;

// The signed-in user's card on file, as the commitment screen shows and
// changes it: read, set up through the payment provider's page, detached.
// The root makes it once AppState exists and ends it before the services it
// uses; a screen only hears an outcome while it exists.
class CardOnFile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CardOnFile)

public:
    // What the screen shows of a card.
    struct Card
    {
        QString brand;
        QString last4;
    };
    // None on success, else the message the screen shows.
    using Outcome = Future<std::optional<QString>>;

    CardOnFile(SupabaseService &backend, StripeService &stripe, QObject *parent = nullptr);
    ~CardOnFile() override;

    // The card on file; nothing when there is none or it could not be read.
    Future<std::optional<Card>> load();
    // Opens the card set-up page for the user; success means a card was
    // saved.
    Outcome add(const QString &userId);
    // Stops waiting for the set-up page, as if the user closed it: a browser
    // that started and died at once never calls back.
    void cancelAdd();
    // Detaches the card on file; with none on file there is nothing to do.
    Outcome remove();

signals:
    // A card was saved through a set-up page that nothing waited for any
    // more (the wait had been given up before the user finished the page).
    void savedLate();

private:
    SupabaseService &m_backend;
    StripeService &m_stripe;
};
