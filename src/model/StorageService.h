#pragma once

#include "model/Blocklists.h"
#include "model/FocusSession.h"
#include "model/JsonCodec.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/UserProfile.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

class UserDefaults;

namespace StorageCodec {

// How a stored value of type T reads from JSON: records through their own
// fromJson, lists all or nothing, the blocklists map as one object.
template <typename T> struct Codec
{
    static std::optional<T> fromJson(const QJsonValue &v) { return T::fromJson(v); }
    static QJsonValue toJson(const T &value) { return value.toJson(); }
};

template <typename T> struct Codec<QList<T>>
{
    static std::optional<QList<T>> fromJson(const QJsonValue &v) { return JsonCodec::listFromJson<T>(v); }
    static QJsonValue toJson(const QList<T> &list) { return JsonCodec::listToJson(list); }
};

template <> struct Codec<Blocklists>
{
    static std::optional<Blocklists> fromJson(const QJsonValue &v) { return blocklistsFromJson(v); }
    static QJsonValue toJson(const Blocklists &lists) { return blocklistsToJson(lists); }
};

// The JSON document in bytes (an object or an array), or nothing.
std::optional<QJsonValue> parse(const QByteArray &bytes);
QByteArray serialise(const QJsonValue &value);

template <typename T> std::optional<T> decode(const QByteArray &bytes)
{
    const std::optional<QJsonValue> value = parse(bytes);
    if (!value)
        return std::nullopt;
    return Codec<T>::fromJson(*value);
}

} // namespace StorageCodec

// Keeps the user's data in the user defaults store, each list or record as
// one JSON data value under a key of its own. No cache: every load reads the
// store again and every save is visible to the next load at once. Loads
// yield nothing for a missing key, a value of another kind, or a value that
// cannot be read (one unreadable element spoils its whole list); no failure
// is reported.
//
// A save never silently destroys a value that could not be read: before a
// save (or the profile's removal) replaces such a value, it is copied to
// "<key>.unreadable-<UTC time yyyyMMddTHHmmssZ>" (with "-2", "-3"... when
// that key is taken) and one console line names the copy. Nothing reads
// those keys; they are there for the user to recover by hand.
//
// Not locked: each load or save is one read or write of the store, which is
// thread-safe; the read-change-write operations (appendHistory,
// updateHistory, callers' own load-change-save) run on the main thread.
class StorageService final
{
    Q_DISABLE_COPY_MOVE(StorageService)

public:
    struct Keys
    {
        static inline const QString blocklists = QStringLiteral("tessarwind.blocklists");
        static inline const QString userProfile = QStringLiteral("tessarwind.userProfile");
        static inline const QString stakes = QStringLiteral("tessarwind.stakes");
        static inline const QString activeSessions = QStringLiteral("tessarwind.activeSessions");
        static inline const QString scheduledSessions = QStringLiteral("tessarwind.scheduledSessions");
        static inline const QString repeatingSessions = QStringLiteral("tessarwind.repeatingSessions");
        static inline const QString pomodoroSessions = QStringLiteral("tessarwind.pomodoroSessions");
        static inline const QString sessionHistory = QStringLiteral("tessarwind.sessionHistory");
        // Plain values that other parts read and write through defaults().
        static inline const QString isAuthenticated = QStringLiteral("tessarwind.isAuthenticated");
        static inline const QString userId = QStringLiteral("tessarwind.userId");
        static inline const QString userEmail = QStringLiteral("tessarwind.userEmail");
        static inline const QString didCleanupGhostHistory
            = QStringLiteral("tessarwind.didCleanupGhostHistory_v1");
    };

    static StorageService &shared();

    // Over UserDefaults::standard(), looked up at each call.
    StorageService();
    // Over another store (tests).
    explicit StorageService(UserDefaults &defaults);

    // The store itself, for the plain values in Keys.
    UserDefaults &defaults() const;

    // The value under key read as T (a record, a QList of records, or
    // Blocklists), or nothing.
    template <typename T> std::optional<T> load(const QString &key) const
    {
        const std::optional<QByteArray> bytes = storedData(key);
        if (!bytes)
            return std::nullopt;
        return StorageCodec::decode<T>(*bytes);
    }

    std::optional<Blocklists> loadBlocklists() const { return load<Blocklists>(Keys::blocklists); }
    std::optional<UserProfile> loadUserProfile() const { return load<UserProfile>(Keys::userProfile); }
    std::optional<QList<Stake>> loadStakes() const { return load<QList<Stake>>(Keys::stakes); }
    std::optional<QList<FocusSession>> loadActiveSessions() const
    {
        return load<QList<FocusSession>>(Keys::activeSessions);
    }
    std::optional<QList<ScheduledSession>> loadScheduledSessions() const
    {
        return load<QList<ScheduledSession>>(Keys::scheduledSessions);
    }
    std::optional<QList<RepeatingSession>> loadRepeatingSessions() const
    {
        return load<QList<RepeatingSession>>(Keys::repeatingSessions);
    }
    std::optional<QList<PomodoroSession>> loadPomodoroSessions() const
    {
        return load<QList<PomodoroSession>>(Keys::pomodoroSessions);
    }
    std::optional<QList<SessionHistoryRecord>> loadSessionHistory() const
    {
        return load<QList<SessionHistoryRecord>>(Keys::sessionHistory);
    }

    // Each save replaces the key's value with the whole value given.
    void saveBlocklists(const Blocklists &blocklists);
    // Nothing removes the key.
    void saveUserProfile(const std::optional<UserProfile> &profile);
    void saveStakes(const QList<Stake> &stakes);
    void saveActiveSessions(const QList<FocusSession> &sessions);
    void saveScheduledSessions(const QList<ScheduledSession> &sessions);
    void saveRepeatingSessions(const QList<RepeatingSession> &sessions);
    void savePomodoroSessions(const QList<PomodoroSession> &sessions);
    void saveSessionHistory(const QList<SessionHistoryRecord> &history);

    // Adds the record at the end of the stored history. A history that cannot
    // be read counts as empty: the record is stored as a list of one, and the
    // unreadable value is kept aside first (see above).
    void appendHistory(const SessionHistoryRecord &record);

    // Ends one stored record: the first whose id is id, and only while it is
    // "active" or already holds status (then only endedAt moves). Changes
    // nothing when the history cannot be read, is empty, or has no such id.
    void updateHistory(const QString &id, const QString &status, const QDateTime &endedAt);

private:
    std::optional<QByteArray> storedData(const QString &key) const;

    template <typename T> void save(const QString &key, const T &value)
    {
        const QByteArray bytes = StorageCodec::serialise(StorageCodec::Codec<T>::toJson(value));
        if (!isReadable<T>(key))
            keepAside(key);
        writeData(key, bytes);
    }

    // Whether the key holds nothing, or a value that reads as T.
    template <typename T> bool isReadable(const QString &key) const
    {
        return !containsKey(key) || load<T>(key).has_value();
    }

    bool containsKey(const QString &key) const;
    void keepAside(const QString &key);
    void writeData(const QString &key, const QByteArray &bytes);

    UserDefaults *m_defaults = nullptr; // null: the standard store
};
