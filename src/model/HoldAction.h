#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// What becomes of a stake's hold on the card when the stake is settled.
// Stored as the payment function's action name.
enum class HoldAction
{
    Release, // "complete-stake": the authorisation is cancelled, nothing charged
    Charge, // "forfeit-stake": the held amount is captured
};

QString holdActionName(HoldAction action);
std::optional<HoldAction> holdActionFromName(const QString &name);
