#include "model/HoldAction.h"

QString holdActionName(HoldAction action)
{
    return action == HoldAction::Charge ? QStringLiteral("forfeit-stake") : QStringLiteral("complete-stake");
}

std::optional<HoldAction> holdActionFromName(const QString &name)
{
    for (const HoldAction action : {HoldAction::Release, HoldAction::Charge}) {
        if (holdActionName(action) == name)
            return action;
    }
    return std::nullopt;
}
