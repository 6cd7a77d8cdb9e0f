#include "model/StorageService.h"
#include "platform/SharedInstance.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace StorageCodec {

std::optional<QJsonValue> parse(const QByteArray &bytes)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (doc.isArray())
        return QJsonValue(doc.array());
    if (doc.isObject())
        return QJsonValue(doc.object());
    return std::nullopt;
}

QByteArray serialise(const QJsonValue &value)
{
    const QJsonDocument doc
        = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return doc.toJson(QJsonDocument::Compact);
}

} // namespace StorageCodec

StorageService &StorageService::shared()
{
    return SharedInstance<StorageService>::get([] { return new StorageService; });
}

StorageService::StorageService() = default;

StorageService::StorageService(UserDefaults &defaults)
    : m_defaults(&defaults)
{ }

UserDefaults &StorageService::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

std::optional<QByteArray> StorageService::storedData(const QString &key) const
{
    return defaults().data(key);
}

bool StorageService::containsKey(const QString &key) const
{
    return defaults().contains(key);
}

void StorageService::writeData(const QString &key, const QByteArray &bytes)
{
    // A failed write is dropped: the store logs it and keeps the value in memory.
    defaults().setData(key, bytes);
}

void StorageService::keepAside(const QString &key)
{
    UserDefaults &store = defaults();
    const QString stem = key + QStringLiteral(".unreadable-")
        + Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString backup = stem;
    for (int n = 2; store.contains(backup); ++n)
        backup = stem + QLatin1Char('-') + QString::number(n);
    store.copyValue(key, backup);
    Console::print(QStringLiteral("StorageService: the stored value of %1 could not be read; kept it as %2")
                       .arg(key, backup));
}

void StorageService::saveBlocklists(const Blocklists &blocklists)
{
    save(Keys::blocklists, blocklists);
}

void StorageService::saveUserProfile(const std::optional<UserProfile> &profile)
{
    if (profile) {
        save(Keys::userProfile, *profile);
        return;
    }
    if (!isReadable<UserProfile>(Keys::userProfile))
        keepAside(Keys::userProfile);
    defaults().remove(Keys::userProfile);
}

void StorageService::saveStakes(const QList<Stake> &stakes)
{
    save(Keys::stakes, stakes);
}

void StorageService::saveActiveSessions(const QList<FocusSession> &sessions)
{
    save(Keys::activeSessions, sessions);
}

void StorageService::saveScheduledSessions(const QList<ScheduledSession> &sessions)
{
    save(Keys::scheduledSessions, sessions);
}

void StorageService::saveRepeatingSessions(const QList<RepeatingSession> &sessions)
{
    save(Keys::repeatingSessions, sessions);
}

void StorageService::savePomodoroSessions(const QList<PomodoroSession> &sessions)
{
    save(Keys::pomodoroSessions, sessions);
}

void StorageService::saveSessionHistory(const QList<SessionHistoryRecord> &history)
{
    save(Keys::sessionHistory, history);
}

void StorageService::appendHistory(const SessionHistoryRecord &record)
{
    // An unreadable history starts again from this record; the save keeps
    // the old value aside before it replaces it.
    QList<SessionHistoryRecord> history = loadSessionHistory().value_or(QList<SessionHistoryRecord>());
    history.append(record);
    saveSessionHistory(history);
}

void StorageService::updateHistory(const QString &id, const QString &status, const QDateTime &endedAt)
{
    std::optional<QList<SessionHistoryRecord>> history = loadSessionHistory();
    if (!history || history->isEmpty())
        return;
    for (SessionHistoryRecord &record : *history) {
        if (record.id != id)
            continue;
        // A record that already ended with another status keeps it.
        if (record.status != QLatin1String("active") && record.status != status)
            return;
        record.status = status;
        record.endedAt = endedAt;
        saveSessionHistory(*history);
        return;
    }
}
