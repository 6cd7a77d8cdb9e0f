#pragma once

#include "model/Weekday.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// An hour and a minute read from a time-of-day text, not range-checked.
struct TimeOfDay
{
    qint64 hour = 0;
    qint64 minute = 0;
    bool operator==(const TimeOfDay &) const = default;
};

// Splits at every ":" (empty pieces dropped), keeps the pieces that read in
// full as a decimal integer (optional sign, then digits) and gives hour and
// minute when exactly two remain: "07:30" and "x:07:30" give (7, 30),
// "07:30:00" and "0730" give nothing.
std::optional<TimeOfDay> parseTimeOfDay(const QString &text);

// A session on chosen weekdays between two times of day ("%02d:%02d",
// 24-hour clock). An end at or before the start runs over midnight; the
// part after midnight belongs to the day on which the window started.
// It has no timers and no history record: the clock alone switches it.
struct RepeatingSession
{
    QString id;
    QString name;
    QStringList blocklists;
    QString startTime;
    QString endTime;
    QList<Weekday> days;
    std::optional<QString> stakeId;
    std::optional<QString> stakePaymentIntentId;
    std::optional<qint64> stakeAmountCents;
    bool stakeIsTrial = false;
    QDateTime createdAt;
    // Set to the running window's end when the window is ended early; the
    // session is inactive until then. Never cleared; a past value does nothing.
    std::optional<QDateTime> suppressedUntil;

    // A stake is put on it: a stake id and an amount of at least one cent.
    bool isStaked() const { return stakeId.has_value() && stakeAmountCents.value_or(0) >= 1; }

    // In one of its windows at Clock::now() (local calendar and time zone) and
    // not suppressed. False when either time of day does not parse.
    bool isActiveNow() const;
    // The same at a given moment, for decisions that read the clock once.
    bool isActiveAt(const QDateTime &now) const;
    // The end of the window running now: today at endTime, or tomorrow for the
    // evening part of a window over midnight. A skipped local time becomes the
    // next time that exists, a repeated one its first occurrence. Nothing when
    // a time of day does not parse or is not a time of the clock.
    std::optional<QDateTime> currentWindowEnd() const;
    std::optional<QDateTime> windowEndAt(const QDateTime &now) const;

    QJsonObject toJson() const;
    static std::optional<RepeatingSession> fromJson(const QJsonValue &value);

    bool operator==(const RepeatingSession &) const = default;
};
