#include "model/StakeStatus.h"

QString StakeStatus::rawValue() const
{
    switch (m_value) {
    case Authorized:
        return QStringLiteral("authorized");
    case Returned:
        return QStringLiteral("returned");
    case Forfeited:
        return QStringLiteral("forfeited");
    case ForfeitedAbandoned:
        return QStringLiteral("forfeited_abandoned");
    case Removed:
        return QStringLiteral("removed");
    case Cancelled:
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("authorized");
}

std::optional<StakeStatus> StakeStatus::fromRawValue(const QString &text)
{
    for (const StakeStatus status : allCases()) {
        if (status.rawValue() == text)
            return status;
    }
    return std::nullopt;
}

std::optional<StakeStatus> StakeStatus::fromJson(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return fromRawValue(value.toString());
}
