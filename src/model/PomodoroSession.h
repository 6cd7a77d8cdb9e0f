#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Work phases and breaks over a number of cycles. currentCycle counts from
// 1; a new session starts in the work phase of cycle 1, and after the final
// break currentCycle stands at totalCycles + 1 with isActive false.
struct PomodoroSession
{
    QString id;
    QStringList blocklists;
    qint64 workTimeMinutes = 0;
    qint64 breakTimeMinutes = 0;
    qint64 totalCycles = 0;
    qint64 currentCycle = 1;
    bool isWorkPhase = true;
    QDateTime startTime;
    QDateTime currentPhaseStartTime;
    QDateTime currentPhaseEndTime;
    std::optional<QString> stakeId;
    std::optional<QString> stakePaymentIntentId;
    std::optional<qint64> stakeAmountCents;
    bool stakeIsTrial = false;
    bool penaltyFreeBreaks = false;
    bool isActive = true;
    std::optional<QString> historyId;

    // A stake is put on it: a stake id and an amount of at least one cent.
    bool isStaked() const { return stakeId.has_value() && stakeAmountCents.value_or(0) >= 1; }

    // The fraction of the current phase elapsed by Clock::now(), with the
    // same rules as FocusSession::progress().
    double phaseProgress() const;
    // Moves exactly one phase on, timed from Clock::now() (not from the end of
    // the phase before). Returns true when the final break has just ended:
    // then isActive is false, currentCycle is totalCycles + 1 and the phase
    // fields keep the final break.
    bool advancePhase();

    QJsonObject toJson() const;
    static std::optional<PomodoroSession> fromJson(const QJsonValue &value);

    bool operator==(const PomodoroSession &) const = default;
};
