#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// A plain focus session of a chosen number of minutes. It runs while now is
// earlier than expiresAt.
struct FocusSession
{
    QString id;
    QStringList blocklists;
    qint64 durationMinutes = 0;
    QDateTime expiresAt;
    QDateTime startedAt;
    std::optional<QString> stakeId;
    std::optional<QString> stakePaymentIntentId;
    std::optional<qint64> stakeAmountCents;
    bool stakeIsTrial = false;
    std::optional<QString> historyId;

    // A stake is put on it: a stake id and an amount of at least one cent.
    bool isStaked() const { return stakeId.has_value() && stakeAmountCents.value_or(0) >= 1; }

    // The fraction of the session elapsed by Clock::now(): 1.0 for a session
    // of no length or past its end, never above 1.0, and below 0 when the
    // clock was set back before its start.
    double progress() const;

    QJsonObject toJson() const;
    static std::optional<FocusSession> fromJson(const QJsonValue &value);

    bool operator==(const FocusSession &) const = default;
};
