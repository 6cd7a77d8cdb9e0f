#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One session's history. Every record starts "active"; the session's end
// writes its status and end time (see StorageService::updateHistory).
// Statuses: "active", "completed", "quit_early", "cancelled",
// "pomodoro_quit_early", "pomodoro_penalty_free".
struct SessionHistoryRecord
{
    QString id;
    QString userId; // the signed-in user's id, or "local"
    QString sessionType; // "focus", "scheduled" or "pomodoro"
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    qint64 durationMinutes = 0;
    QString status;
    QStringList blocklists;
    qint64 stakeAmountCents = 0;
    bool stakeIsTrial = false;

    // stakeIsTrial is always written; missing or null reads as false.
    QJsonObject toJson() const;
    static std::optional<SessionHistoryRecord> fromJson(const QJsonValue &value);

    bool operator==(const SessionHistoryRecord &) const = default;
};
