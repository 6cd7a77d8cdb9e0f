#pragma once

#include "model/Blocklists.h"
#include "model/FocusSession.h"
#include "model/Id.h"
#include "model/JsonCodec.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/ScheduledSession.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/StakeOperation.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <type_traits>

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

// The stored text of a JSON array with its elements located, so that an edit
// replaces or appends single elements while every other byte stays as it
// was: nothing else is decoded again or written in another form.
class ArrayText final
{
public:
    // text holds one JSON array (the parser has accepted it).
    explicit ArrayText(const QByteArray &text = QByteArrayLiteral("[]"));

    qsizetype size() const { return m_elements.size(); }
    // Element i as an object (nothing of another kind).
    QJsonObject object(qsizetype i) const;
    // Element i as it is stored.
    QByteArray elementText(qsizetype i) const;
    void replace(qsizetype i, const QJsonValue &value);
    void append(const QJsonValue &value);
    QByteArray text() const;

private:
    struct Element
    {
        qsizetype begin = 0; // in m_text; an appended element has none
        qsizetype end = 0;
        std::optional<QByteArray> replacement;
    };

    QByteArray m_text;
    qsizetype m_open = 0; // just after the opening bracket
    qsizetype m_originals = 0; // elements found in m_text, before the appended ones
    QList<Element> m_elements;
};

template <typename T> std::optional<T> decode(const QByteArray &bytes)
{
    const std::optional<QJsonValue> value = parse(bytes);
    if (!value)
        return std::nullopt;
    return Codec<T>::fromJson(*value);
}

// A stored list read element by element: the elements that could be read
// (nothing when the value is no list at all), and how many could not (a
// value that is no list counts as one).
template <typename T> struct Elements
{
    std::optional<T> value;
    int unreadable = 0;
};

template <typename T> struct ElementCodec;

template <typename T> struct ElementCodec<QList<T>>
{
    static Elements<QList<T>> fromJson(const QJsonValue &v)
    {
        if (!v.isArray())
            return {std::nullopt, 1};
        Elements<QList<T>> read {QList<T>(), 0};
        for (const QJsonValue &element : v.toArray()) {
            if (std::optional<T> item = T::fromJson(element))
                read.value->append(std::move(*item));
            else
                ++read.unreadable;
        }
        return read;
    }
};

// Each named list is an element of its own.
template <> struct ElementCodec<Blocklists>
{
    static Elements<Blocklists> fromJson(const QJsonValue &v);
};

template <typename T> Elements<T> decodeElements(const QByteArray &bytes)
{
    const std::optional<QJsonValue> value = parse(bytes);
    if (!value)
        return {std::nullopt, 1};
    return ElementCodec<T>::fromJson(*value);
}

} // namespace StorageCodec

// Keeps the user's data in the user defaults store, each list or record as
// one JSON data value under a key of its own. No cache: every load reads the
// store again and every save is visible to the next load at once. Loads
// yield nothing for a missing key, a value of another kind, or a value that
// cannot be read. Lists (and the blocklists, list by list) are read element
// by element: an element that cannot be read is left out, never the others.
//
// Nothing silently destroys a value that could not be read: a load that
// finds one (or a list with an element that cannot be read) moves it aside,
// writing back what could be read, and before a save (or the profile's
// removal) replaces one, it is copied to
// "<key>.unreadable-<UTC time yyyyMMddTHHmmssZ>" (with "-2", "-3"... when
// that key is taken) and one console line names the copy. Nothing reads
// those keys; they are there for the user to recover by hand.
//
// The history grows with the user's use, so each of its records is stored
// alone, as one element of a list of the store (UserDefaults::elements): one
// record is added or changed without the others being read or written. The
// history of earlier versions (one JSON list under its key) becomes that
// list at its first use, each record as it was stored, in the same order.
//
// Each load reads the store once and decodes the value once (a value it moves
// aside is read again for the move). Each save, appendHistory, updateHistory
// and mergeById is one transaction of the store: its read-change-write cannot
// lose a write that another thread or process makes to the same key in
// between. What is slow (decoding, merging, encoding) is done before the
// transaction, which writes only if what was read is still there (see
// change() and mergeById), so the store is held only for the write. The list edits (appendHistory,
// updateHistory, mergeById) change the stored JSON of the elements they touch only; every other element keeps
// its stored form (times with all their fraction digits) as it is.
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
        // The stake journal: operations on stakes' money not yet finished
        // with the backend (the name is the one of its first form).
        static inline const QString stakeJournal = QStringLiteral("tessarwind.owedStakeActions");
        // Plain values that other parts read and write through defaults().
        static inline const QString isAuthenticated = QStringLiteral("tessarwind.isAuthenticated");
        static inline const QString userId = QStringLiteral("tessarwind.userId");
        static inline const QString userEmail = QStringLiteral("tessarwind.userEmail");
        static inline const QString didCleanupGhostHistory
            = QStringLiteral("tessarwind.didCleanupGhostHistory_v1");
    };

    // defaults must outlive the service.
    explicit StorageService(UserDefaults &defaults);

    // The store itself, for the plain values in Keys.
    UserDefaults &defaults() const { return m_defaults; }

    // The value under key read as T (a record, a QList of records, or
    // Blocklists), or nothing. A value that cannot be read is moved aside at
    // once (see above), so the user hears of it when it is first missed, not
    // at some later save.
    template <typename T> std::optional<T> load(const QString &key) const
    {
        const std::optional<UserDefaults::Value> stored = m_defaults.value(key);
        std::optional<T> value = decodeValue<T>(stored);
        if (value || !stored)
            return value;
        // Decided again on the stored value: another writer may have stored
        // a readable value meanwhile.
        change(key, [&value](const std::optional<UserDefaults::Value> &stored) {
            value = decodeValue<T>(stored);
            if (!stored || value)
                return Change {};
            return Change {Change::Kind::Remove, {}, true};
        });
        return value;
    }

    // The list under key (a QList of records, or Blocklists) read element by
    // element: nothing when it is missing, or when not one element could be
    // read. When one could not, the stored value is kept aside (see above,
    // one console line) and the readable elements are written back, so the
    // next load reads them all.
    template <typename T> StorageCodec::Elements<T> loadElements(const QString &key) const
    {
        ++m_listLoads;
        StorageCodec::Elements<T> read = readElements<T>(m_defaults.value(key));
        if (read.unreadable == 0)
            return read;
        // Decided again on the stored value: another writer may have stored
        // a readable value meanwhile.
        change(key, [&read](const std::optional<UserDefaults::Value> &stored) {
            read = readElements<T>(stored);
            if (read.unreadable == 0)
                return Change {};
            if (!read.value || read.value->isEmpty()) {
                read.value.reset();
                return Change {Change::Kind::Remove, {}, true};
            }
            return Change {Change::Kind::Write,
                StorageCodec::serialise(StorageCodec::Codec<T>::toJson(*read.value)), true, read.unreadable};
        });
        return read;
    }

    std::optional<Blocklists> loadBlocklists() const
    {
        return loadElements<Blocklists>(Keys::blocklists).value;
    }
    std::optional<UserProfile> loadUserProfile() const { return load<UserProfile>(Keys::userProfile); }
    std::optional<QList<Stake>> loadStakes() const { return loadElements<QList<Stake>>(Keys::stakes).value; }
    std::optional<QList<FocusSession>> loadActiveSessions() const
    {
        return loadElements<QList<FocusSession>>(Keys::activeSessions).value;
    }
    std::optional<QList<ScheduledSession>> loadScheduledSessions() const
    {
        return loadElements<QList<ScheduledSession>>(Keys::scheduledSessions).value;
    }
    std::optional<QList<RepeatingSession>> loadRepeatingSessions() const
    {
        return loadElements<QList<RepeatingSession>>(Keys::repeatingSessions).value;
    }
    std::optional<QList<PomodoroSession>> loadPomodoroSessions() const
    {
        return loadElements<QList<PomodoroSession>>(Keys::pomodoroSessions).value;
    }
    // Nothing when not one record stored could be read. Records that cannot
    // be read are kept aside, together, under one key (one console line).
    std::optional<QList<SessionHistoryRecord>> loadSessionHistory() const;
    // The history as an earlier read left it: each record as stored beside
    // the record decoded from it.
    struct HistoryRead
    {
        QList<UserDefaults::Element> elements;
        QList<SessionHistoryRecord> records;
    };
    // The same, decoding only the records stored since known was read (new,
    // or changed): a history of thousands is read again at each change of
    // one record. known becomes this read.
    std::optional<QList<SessionHistoryRecord>> loadSessionHistory(HistoryRead &known) const;
    // The truth value under key, nothing when it is missing. A value of
    // another kind cannot be read: it is moved aside (see above) and
    // ifUnreadable is stored in its place and returned, so it is read the same
    // way at every later start.
    std::optional<bool> loadFlag(const QString &key, bool ifUnreadable) const;
    // The text under key, nothing when it is missing. A value of another kind
    // cannot be read: it is moved aside (see above) and nothing is left in
    // its place.
    std::optional<QString> loadText(const QString &key) const;
    // The stake journal, each entry read on its own as every list is (see
    // loadElements).
    struct StakeJournalRead
    {
        QList<StakeOperation> operations;
        int unreadable = 0;
        bool failed = false;
    };
    StakeJournalRead loadStakeJournal() const;
    // How many lists (the history among them) were read and decoded: what a
    // reader that keeps what it read saves.
    int listLoads() const { return m_listLoads; }

    // Each save replaces the key's value with the whole value given. Each
    // returns whether it reached the store: after a failed write the key
    // keeps its old value.
    bool saveBlocklists(const Blocklists &blocklists);
    // Nothing removes the key (already missing counts as done).
    bool saveUserProfile(const std::optional<UserProfile> &profile);
    bool saveStakes(const QList<Stake> &stakes);
    bool saveActiveSessions(const QList<FocusSession> &sessions);
    bool saveScheduledSessions(const QList<ScheduledSession> &sessions);
    bool saveRepeatingSessions(const QList<RepeatingSession> &sessions);
    bool savePomodoroSessions(const QList<PomodoroSession> &sessions);
    bool saveSessionHistory(const QList<SessionHistoryRecord> &history);
    bool saveStakeJournal(const QList<StakeOperation> &operations)
    {
        return save(Keys::stakeJournal, operations);
    }

    // Adds the record at the end of the stored history. A history that cannot
    // be read counts as empty: the record is stored as a list of one, and the
    // unreadable value is kept aside first (see above). Returns whether it
    // reached the store.
    bool appendHistory(const SessionHistoryRecord &record);

    // Ends one stored record: the first whose id is id, and only while it is
    // "active" or already holds status (then only endedAt moves). Changes
    // nothing when the history cannot be read, is empty, or has no such id.
    // Returns whether the record changed.
    bool updateHistory(const QString &id, const QString &status, const QDateTime &endedAt);

    // Merges items (records with an id: history records, stakes) into the
    // list under key: each replaces, whole, the first stored element with the
    // same id (compared without regard to case, as backend rows come back in
    // lower case), keeping the stored id's text, or is appended. A list that
    // cannot be read counts as empty and is kept aside first. Returns whether
    // it reached the store. Into the history only the records that change
    // are written, and nothing at all when none does.
    template <typename T> bool mergeById(const QString &key, const QList<T> &items)
    {
        return mergeById<T>(key, [&items](const QList<T> &) { return items; });
    }
    // The same with the items made from the list as it is stored (empty
    // when missing or unreadable), so what is merged can depend on it without
    // another writer coming between. The stored list is read, decoded and
    // merged, and itemsFor called, without holding the store: the write, in a
    // short transaction, goes ahead only when what it replaces is still as it
    // was read (for the history: the records it replaces, and no record with
    // an id it appends has come), else it all starts again.
    template <typename T>
    bool mergeById(const QString &key, const std::function<QList<T>(const QList<T> &stored)> &itemsFor)
    {
        if constexpr (std::is_same_v<T, SessionHistoryRecord>) {
            if (key == Keys::sessionHistory)
                return mergeHistory(itemsFor);
        }
        bool changed = false;
        const bool written = editList<T>(key, IfUnreadable::StartEmpty,
            [&itemsFor, &changed](StorageCodec::ArrayText &stored, const QList<T> &records) {
                changed = false; // decided again when the list changed meanwhile
                // Looked up by hash: a list of thousands meets thousands of
                // rows at each synchronisation.
                QStringList ids;
                QHash<QString, qsizetype> firstWithId;
                const auto remember = [&ids, &firstWithId](const QString &id) {
                    const QString key = idKey(id);
                    if (!firstWithId.contains(key))
                        firstWithId.insert(key, ids.size());
                    ids.append(id);
                };
                for (const T &record : records)
                    remember(record.id);
                // As merged so far, to tell an item that changes nothing.
                QList<T> current = records;
                for (T item : itemsFor(records)) {
                    const auto found = firstWithId.constFind(idKey(item.id));
                    if (found != firstWithId.cend()) {
                        item.id = ids.at(*found);
                        if (*found < current.size()) {
                            if (item == current.at(*found))
                                continue;
                            current[*found] = item;
                        }
                        stored.replace(*found, StorageCodec::Codec<T>::toJson(item));
                    } else {
                        remember(item.id);
                        stored.append(StorageCodec::Codec<T>::toJson(item));
                    }
                    changed = true;
                }
                // Nothing changed: nothing is written, and the key's
                // revision stays.
                return changed;
            });
        return written || !changed;
    }

private:
    using HistoryItems = std::function<QList<SessionHistoryRecord>(const QList<SessionHistoryRecord> &)>;
    bool mergeHistory(const HistoryItems &itemsFor);
    // Turns a history stored under its key (by earlier versions) into the
    // list of its records, when there is one.
    void convertHistory() const;
    // Keeps the elements of the history at positions aside (those that still
    // cannot be read), removes them, and says so once.
    void keepHistoryAside(const QList<qint64> &positions, qsizetype readable) const;

    // What a change does to a key, decided from its stored value.
    struct Change
    {
        enum class Kind
        {
            Keep,
            Write,
            Remove
        };
        Kind kind = Kind::Keep;
        UserDefaults::Value value;
        // The stored value cannot be read: copy it aside before it goes.
        bool keepAside = false;
        // Of a list written back without them: its elements that could not
        // be read.
        int unreadableElements = 0;
    };
    enum class IfUnreadable
    {
        Stop,
        StartEmpty
    };

    // One transaction of the store: decide sees the key's value (nothing when
    // missing) and says what becomes of it. decide runs before the
    // transaction, on the value as last committed (the write goes ahead only
    // while that value is still stored, else decide runs again), so a slow
    // decision never holds the store; it may run more than once.
    // Returns whether a change was written.
    bool change(const QString &key,
        const std::function<Change(const std::optional<UserDefaults::Value> &)> &decide) const;

    template <typename T> static std::optional<T> decodeValue(const std::optional<UserDefaults::Value> &value)
    {
        const QByteArray *bytes = value ? std::get_if<QByteArray>(&*value) : nullptr;
        if (!bytes)
            return std::nullopt;
        return StorageCodec::decode<T>(*bytes);
    }

    template <typename T>
    static StorageCodec::Elements<T> readElements(const std::optional<UserDefaults::Value> &value)
    {
        if (!value)
            return {};
        const QByteArray *bytes = std::get_if<QByteArray>(&*value);
        if (!bytes)
            return {std::nullopt, 1};
        return StorageCodec::decodeElements<T>(*bytes);
    }

    // The value of kind T under key, nothing when it is missing. A value of
    // another kind is moved aside, with replacement stored in its place when
    // there is one; what is left there then is returned.
    template <typename T>
    std::optional<T> loadScalar(const QString &key, const std::optional<T> &replacement) const
    {
        const auto read = [](const std::optional<UserDefaults::Value> &stored) -> std::optional<T> {
            if (const T *value = stored ? std::get_if<T>(&*stored) : nullptr)
                return *value;
            return std::nullopt;
        };
        const std::optional<UserDefaults::Value> stored = m_defaults.value(key);
        if (!stored || read(stored))
            return read(stored);
        std::optional<T> value;
        // Decided again on the stored value: another writer may have stored
        // one of kind T meanwhile.
        change(key, [&](const std::optional<UserDefaults::Value> &now) {
            value = read(now);
            if (!now || value)
                return Change {};
            value = replacement;
            if (replacement)
                return Change {Change::Kind::Write, *replacement, true};
            return Change {Change::Kind::Remove, {}, true};
        });
        return value;
    }

    template <typename T> bool save(const QString &key, const T &value)
    {
        const QByteArray bytes = StorageCodec::serialise(StorageCodec::Codec<T>::toJson(value));
        return change(key, [&bytes](const std::optional<UserDefaults::Value> &stored) {
            return Change {Change::Kind::Write, bytes, stored && !decodeValue<T>(stored)};
        });
    }

    // Decodes the list under key once and lets edit replace or append
    // elements of its stored text (records holds them decoded, index for
    // index); writes the text back when edit returns true. A missing key is an
    // empty list; an unreadable one stops the edit, or counts as empty and is
    // kept aside.
    template <typename T>
    bool editList(const QString &key, IfUnreadable ifUnreadable,
        const std::function<bool(StorageCodec::ArrayText &, const QList<T> &)> &edit)
    {
        return change(key, [&](const std::optional<UserDefaults::Value> &stored) {
            const QByteArray *bytes = stored ? std::get_if<QByteArray>(&*stored) : nullptr;
            const std::optional<QList<T>> records
                = bytes ? StorageCodec::decode<QList<T>>(*bytes) : std::nullopt;
            const bool unreadable = stored && !records;
            if (unreadable && ifUnreadable == IfUnreadable::Stop)
                return Change {};
            StorageCodec::ArrayText array
                = records ? StorageCodec::ArrayText(*bytes) : StorageCodec::ArrayText();
            if (!edit(array, records.value_or(QList<T>())))
                return Change {};
            return Change {Change::Kind::Write, array.text(), unreadable};
        });
    }

    UserDefaults &m_defaults;
    mutable std::atomic<int> m_listLoads {0};
};
