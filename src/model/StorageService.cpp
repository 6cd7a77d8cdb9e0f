#include "model/StorageService.h"

#include "model/Id.h"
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

ArrayText::ArrayText(const QByteArray &text)
    : m_text(text)
{
    // One pass over the text: elements are what lies between the commas at
    // the array's own depth; strings are skipped whole.
    m_open = m_text.indexOf('[') + 1;
    int depth = 0;
    bool inString = false;
    qsizetype begin = -1;
    qsizetype lastSolid = -1; // the last byte that is no white space
    const auto close = [&] {
        if (begin >= 0)
            m_elements.append(Element {begin, lastSolid + 1, std::nullopt});
        begin = -1;
    };
    for (qsizetype p = m_open; p < m_text.size(); ++p) {
        const char c = m_text.at(p);
        if (inString) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
            lastSolid = p;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            continue;
        if (depth == 0 && (c == ',' || c == ']')) {
            close();
            if (c == ']')
                break;
            continue;
        }
        if (begin < 0)
            begin = p;
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        lastSolid = p;
    }
    m_originals = m_elements.size();
}

QJsonObject ArrayText::object(qsizetype i) const
{
    const Element &e = m_elements.at(i);
    const QByteArray bytes = e.replacement ? *e.replacement : m_text.mid(e.begin, e.end - e.begin);
    const std::optional<QJsonValue> value = parse(bytes);
    return value ? value->toObject() : QJsonObject();
}

QByteArray ArrayText::elementText(qsizetype i) const
{
    const Element &e = m_elements.at(i);
    return e.replacement ? *e.replacement : m_text.mid(e.begin, e.end - e.begin);
}

void ArrayText::replace(qsizetype i, const QJsonValue &value)
{
    m_elements[i].replacement = serialise(value);
}

void ArrayText::append(const QJsonValue &value)
{
    m_elements.append(Element {-1, -1, serialise(value)});
}

QByteArray ArrayText::text() const
{
    QByteArray out;
    out.reserve(m_text.size() + 1024);
    qsizetype cursor = 0;
    for (qsizetype i = 0; i < m_originals; ++i) {
        const Element &e = m_elements[i];
        out += QByteArrayView(m_text).sliced(cursor, e.begin - cursor); // "[" or the separator
        out += e.replacement ? QByteArrayView(*e.replacement)
                             : QByteArrayView(m_text).sliced(e.begin, e.end - e.begin);
        cursor = e.end;
    }
    if (m_originals == 0) {
        out += QByteArrayView(m_text).first(m_open);
        cursor = m_open;
    }
    for (qsizetype i = m_originals; i < m_elements.size(); ++i) {
        if (i > 0)
            out += ',';
        out += *m_elements[i].replacement;
    }
    out += QByteArrayView(m_text).sliced(cursor); // the closing bracket and what follows
    return out;
}

Elements<Blocklists> ElementCodec<Blocklists>::fromJson(const QJsonValue &v)
{
    if (!v.isObject())
        return {std::nullopt, 1};
    const QJsonObject o = v.toObject();
    Elements<Blocklists> read {Blocklists(), 0};
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (std::optional<QStringList> domains = JsonCodec::stringListFromJson(it.value()))
            read.value->insert(it.key(), *domains);
        else
            ++read.unreadable;
    }
    return read;
}

} // namespace StorageCodec

StorageService::StorageService(UserDefaults &defaults)
    : m_defaults(defaults)
{ }

bool StorageService::change(
    const QString &key, const std::function<Change(const std::optional<UserDefaults::Value> &)> &decide) const
{
    // Decided (decoded, merged, encoded) without holding the store, on the
    // value as last committed; the write goes ahead only if that value is
    // still there, else it is decided again. The last attempt decides within
    // the transaction, so a key that keeps changing is still written.
    constexpr int kAttempts = 4;
    QString backup;
    int unreadableElements = 0;
    bool written = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        const bool inside = attempt == kAttempts;
        std::optional<UserDefaults::Value> seen;
        Change decided;
        if (!inside) {
            const UserDefaults::ValueRead read = m_defaults.readValue(key);
            // Nothing is decided on a read that failed: the transaction
            // decides on what it reads (and fails if that fails too).
            if (read.failed) {
                attempt = kAttempts - 1;
                continue;
            }
            seen = read.value;
            decided = decide(seen);
            if (decided.kind == Change::Kind::Keep)
                return false;
        }
        bool stale = false;
        // A failed write keeps the key's old value; the caller learns of it.
        written = defaults().transact(
            [&](UserDefaults::Transaction &tx) {
                const std::optional<UserDefaults::Value> stored = tx.value(key);
                if (!inside && stored != seen) {
                    stale = true;
                    return false;
                }
                const Change c = inside ? decide(stored) : decided;
                if (c.kind == Change::Kind::Keep)
                    return false;
                if (c.keepAside && stored)
                    backup = tx.keepAside(key, *stored);
                unreadableElements = c.unreadableElements;
                if (c.kind == Change::Kind::Write)
                    tx.set(key, c.value);
                else
                    tx.remove(key);
                return true;
            },
            // The stake journal's records are on disk before their requests
            // leave.
            key == Keys::stakeJournal ? UserDefaults::OnDisk::Now : UserDefaults::OnDisk::Soon);
        if (!stale)
            break;
    }
    if (written && !backup.isEmpty() && unreadableElements > 0) {
        Console::warning(QStringLiteral("StorageService: %1 of the stored elements of %2 could not be read; "
                                        "kept the stored value as %3, the others stay in use")
                             .arg(unreadableElements)
                             .arg(key, backup));
    } else if (written && !backup.isEmpty()) {
        Console::warning(
            QStringLiteral("StorageService: the stored value of %1 could not be read; kept it as %2")
                .arg(key, backup));
    }
    return written;
}

std::optional<bool> StorageService::loadFlag(const QString &key, bool ifUnreadable) const
{
    return loadScalar<bool>(key, ifUnreadable);
}

std::optional<QString> StorageService::loadText(const QString &key) const
{
    return loadScalar<QString>(key, std::nullopt);
}

bool StorageService::saveBlocklists(const Blocklists &blocklists)
{
    return save(Keys::blocklists, blocklists);
}

bool StorageService::saveUserProfile(const std::optional<UserProfile> &profile)
{
    if (profile)
        return save(Keys::userProfile, *profile);
    bool missing = false;
    const bool removed
        = change(Keys::userProfile, [&missing](const std::optional<UserDefaults::Value> &stored) {
              missing = !stored;
              if (missing)
                  return Change {};
              return Change {Change::Kind::Remove, {}, !decodeValue<UserProfile>(stored)};
          });
    return removed || missing;
}

StorageService::StakeJournalRead StorageService::loadStakeJournal() const
{
    StorageCodec::Elements<QList<StakeOperation>> read
        = loadElements<QList<StakeOperation>>(Keys::stakeJournal);
    return {read.value.value_or(QList<StakeOperation>()), read.unreadable, read.failed};
}

bool StorageService::saveStakes(const QList<Stake> &stakes)
{
    return save(Keys::stakes, stakes);
}

bool StorageService::saveActiveSessions(const QList<FocusSession> &sessions)
{
    return save(Keys::activeSessions, sessions);
}

bool StorageService::saveScheduledSessions(const QList<ScheduledSession> &sessions)
{
    return save(Keys::scheduledSessions, sessions);
}

bool StorageService::saveRepeatingSessions(const QList<RepeatingSession> &sessions)
{
    return save(Keys::repeatingSessions, sessions);
}

bool StorageService::savePomodoroSessions(const QList<PomodoroSession> &sessions)
{
    return save(Keys::pomodoroSessions, sessions);
}

namespace {

std::optional<SessionHistoryRecord> decodeRecord(const QByteArray &bytes)
{
    const std::optional<QJsonValue> value = StorageCodec::parse(bytes);
    if (!value)
        return std::nullopt;
    return SessionHistoryRecord::fromJson(*value);
}

QByteArray encodeRecord(const SessionHistoryRecord &record)
{
    return StorageCodec::serialise(record.toJson());
}

// Elements that cannot be read, kept as one JSON array of them as they
// were stored.
QByteArray asOneList(const QList<QByteArray> &elements)
{
    return '[' + elements.join(',') + ']';
}

void sayKeptAside(const QString &key, const QString &backup, qsizetype unreadable, qsizetype readable)
{
    if (readable == 0) {
        Console::warning(
            QStringLiteral("StorageService: the stored value of %1 could not be read; kept it as %2")
                .arg(key, backup));
        return;
    }
    Console::warning(QStringLiteral("StorageService: %1 of the stored elements of %2 could not be read; "
                                    "kept them as %3, the others stay in use")
                         .arg(unreadable)
                         .arg(key, backup));
}

} // namespace

void StorageService::convertHistory() const
{
    const QString &key = Keys::sessionHistory;
    // The check alone is all that a converted store meets.
    if (!m_defaults.contains(key))
        return;
    QString backup;
    m_defaults.transact([&](UserDefaults::Transaction &tx) {
        const std::optional<UserDefaults::Value> stored = tx.value(key);
        if (!stored)
            return false;
        const QByteArray *bytes = std::get_if<QByteArray>(&*stored);
        const std::optional<QJsonValue> value = bytes ? StorageCodec::parse(*bytes) : std::nullopt;
        if (value && value->isArray()) {
            // Each as it was stored, by its id as a merge takes it: an older
            // version run after the conversion writes the records it syncs
            // into this value again, those converted before among them, so a
            // record whose id is already converted replaces it in its place
            // (the n-th of an id the n-th converted before, so records that
            // share an id stay as many as they were); the others come after.
            // An element that cannot be read replaces nothing and is kept
            // aside when it is first loaded.
            const StorageCodec::ArrayText array(*bytes);
            QHash<QString, QList<UserDefaults::Element>> before;
            for (UserDefaults::Element &element : tx.elements(key)) {
                // One that cannot be read stays, to be kept aside.
                if (decodeRecord(element.value))
                    before[element.lookup].append(std::move(element));
            }
            QHash<QString, qsizetype> taken;
            for (qsizetype i = 0; i < array.size(); ++i) {
                const QString id = array.object(i).value(QLatin1String("id")).toString();
                const QString lookup = idKey(id);
                std::optional<UserDefaults::Element> converted;
                if (!id.isEmpty()) {
                    const QList<UserDefaults::Element> same = before.value(lookup);
                    if (const qsizetype n = taken.value(lookup); n < same.size()) {
                        converted = same.at(n);
                        taken[lookup] = n + 1;
                    }
                }
                if (converted && decodeRecord(array.elementText(i)))
                    tx.replace(
                        key, UserDefaults::Element {converted->position, lookup, array.elementText(i)});
                else
                    tx.append(key, lookup, array.elementText(i));
            }
        } else {
            backup = tx.keepAside(key, *stored);
        }
        tx.remove(key);
        return true;
    });
    if (!backup.isEmpty())
        sayKeptAside(key, backup, 1, 0);
}

std::optional<QList<SessionHistoryRecord>> StorageService::loadSessionHistory() const
{
    ++m_listLoads;
    convertHistory();
    // A store that cannot be written (the user made it read-only) keeps the
    // form of earlier versions: read as it is.
    const UserDefaults::ValueRead older = m_defaults.readValue(Keys::sessionHistory);
    if (older.failed)
        return std::nullopt;
    if (older.value) {
        const StorageCodec::Elements<QList<SessionHistoryRecord>> read
            = readElements<QList<SessionHistoryRecord>>(older.value);
        if (!read.value || read.value->isEmpty())
            return std::nullopt;
        return read.value;
    }
    const UserDefaults::ElementsRead stored = m_defaults.readElements(Keys::sessionHistory);
    if (stored.failed)
        return std::nullopt;
    const QList<UserDefaults::Element> &elements = stored.elements;
    QList<SessionHistoryRecord> records;
    records.reserve(elements.size());
    QList<qint64> unreadable;
    for (const UserDefaults::Element &element : elements) {
        if (std::optional<SessionHistoryRecord> record = decodeRecord(element.value))
            records.append(std::move(*record));
        else
            unreadable.append(element.position);
    }
    // Nothing could be read: as a value that cannot be read, nothing.
    if (!unreadable.isEmpty()) {
        keepHistoryAside(unreadable, records.size());
        if (records.isEmpty())
            return std::nullopt;
    }
    return records;
}

std::optional<QList<SessionHistoryRecord>> StorageService::loadSessionHistory(HistoryRead &known) const
{
    convertHistory();
    // The form of earlier versions, or a record that cannot be read: as
    // without an earlier read.
    const auto whole = [&] {
        known = {};
        return loadSessionHistory();
    };
    const UserDefaults::ValueRead older = m_defaults.readValue(Keys::sessionHistory);
    if (older.failed)
        return std::nullopt;
    if (older.value)
        return whole();
    ++m_listLoads;
    UserDefaults::ElementsRead stored = m_defaults.readElements(Keys::sessionHistory);
    if (stored.failed)
        return std::nullopt;
    QList<UserDefaults::Element> elements = std::move(stored.elements);
    QHash<qint64, qsizetype> knownAt;
    knownAt.reserve(known.elements.size());
    for (qsizetype i = 0; i < known.elements.size(); ++i)
        knownAt.insert(known.elements[i].position, i);
    QList<SessionHistoryRecord> records;
    records.reserve(elements.size());
    for (const UserDefaults::Element &element : std::as_const(elements)) {
        const auto k = knownAt.constFind(element.position);
        if (k != knownAt.cend() && known.elements[*k].value == element.value) {
            records.append(known.records[*k]);
        } else if (std::optional<SessionHistoryRecord> record = decodeRecord(element.value)) {
            records.append(std::move(*record));
        } else {
            return whole();
        }
    }
    known.elements = std::move(elements);
    known.records = records;
    return records;
}

void StorageService::keepHistoryAside(const QList<qint64> &positions, qsizetype readable) const
{
    const QString &key = Keys::sessionHistory;
    QString backup;
    qsizetype keptAside = 0;
    // Decided again within the transaction: another writer may have stored
    // a readable record meanwhile.
    m_defaults.transact([&](UserDefaults::Transaction &tx) {
        QList<QByteArray> unreadable;
        for (const qint64 position : positions) {
            const std::optional<UserDefaults::Element> element = tx.element(key, position);
            if (!element || decodeRecord(element->value))
                continue;
            unreadable.append(element->value);
            tx.removeElement(key, position);
        }
        if (unreadable.isEmpty())
            return false;
        backup = tx.keepAside(key, asOneList(unreadable));
        keptAside = unreadable.size();
        return true;
    });
    if (!backup.isEmpty())
        sayKeptAside(key, backup, keptAside, readable);
}

bool StorageService::saveSessionHistory(const QList<SessionHistoryRecord> &history)
{
    convertHistory();
    const QString &key = Keys::sessionHistory;
    QList<std::pair<QString, QByteArray>> encoded;
    encoded.reserve(history.size());
    for (const SessionHistoryRecord &record : history)
        encoded.append({idKey(record.id), encodeRecord(record)});
    QString backup;
    qsizetype unreadableCount = 0;
    const bool written = m_defaults.transact([&](UserDefaults::Transaction &tx) {
        // Records that cannot be read are kept aside before they go.
        QList<QByteArray> unreadable;
        for (const UserDefaults::Element &element : tx.elements(key)) {
            if (!decodeRecord(element.value))
                unreadable.append(element.value);
        }
        if (!unreadable.isEmpty())
            backup = tx.keepAside(key, asOneList(unreadable));
        unreadableCount = unreadable.size();
        tx.clear(key);
        for (const auto &[lookup, bytes] : encoded)
            tx.append(key, lookup, bytes);
        return true;
    });
    if (written && !backup.isEmpty())
        sayKeptAside(key, backup, unreadableCount, 0);
    return written;
}

bool StorageService::appendHistory(const SessionHistoryRecord &record)
{
    convertHistory();
    const QByteArray bytes = encodeRecord(record);
    return m_defaults.transact([&](UserDefaults::Transaction &tx) {
        tx.append(Keys::sessionHistory, idKey(record.id), bytes);
        return true;
    });
}

bool StorageService::updateHistory(const QString &id, const QString &status, const QDateTime &endedAt)
{
    convertHistory();
    const QString &key = Keys::sessionHistory;
    return m_defaults.transact([&](UserDefaults::Transaction &tx) {
        for (const UserDefaults::Element &element : tx.elementsWithLookup(key, idKey(id))) {
            const std::optional<QJsonValue> value = StorageCodec::parse(element.value);
            const std::optional<SessionHistoryRecord> record
                = value ? SessionHistoryRecord::fromJson(*value) : std::nullopt;
            if (!record || record->id != id)
                continue;
            // A record that already ended with another status keeps it.
            if (record->status != QLatin1String("active") && record->status != status)
                return false;
            SessionHistoryRecord ended = *record;
            ended.status = status;
            ended.endedAt = endedAt;
            if (ended == *record)
                return false;
            // Only the two fields change; the rest keeps its stored form.
            const QJsonObject fresh = ended.toJson();
            QJsonObject object = value->toObject();
            for (const QString &field : {QStringLiteral("status"), QStringLiteral("endedAt")})
                object.insert(field, fresh.value(field));
            tx.replace(key,
                UserDefaults::Element {element.position, element.lookup, StorageCodec::serialise(object)});
            return true;
        }
        return false;
    });
}

bool StorageService::mergeHistory(const HistoryItems &itemsFor)
{
    convertHistory();
    const QString &key = Keys::sessionHistory;
    // Another writer changing the very records merged at each attempt is
    // what stops it; a session's start or end touches one record.
    constexpr int kAttempts = 8;
    // Records written in one transaction.
    constexpr qsizetype kMergeBatch = 128;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const UserDefaults::ElementsRead stored = m_defaults.readElements(key);
        // Nothing read, nothing merged: each record would be taken as new.
        if (stored.failed)
            return false;
        const QList<UserDefaults::Element> &elements = stored.elements;
        QList<SessionHistoryRecord> records;
        QList<qsizetype> elementOf; // records[i] is elements[elementOf[i]]
        QHash<QString, qsizetype> firstWithId; // of records, by idKey
        QHash<QString, QList<qint64>> positionsWithLookup; // every element, readable or not
        records.reserve(elements.size());
        for (qsizetype i = 0; i < elements.size(); ++i) {
            positionsWithLookup[elements[i].lookup].append(elements[i].position);
            std::optional<SessionHistoryRecord> record = decodeRecord(elements[i].value);
            if (!record)
                continue;
            const QString lookup = idKey(record->id);
            if (!firstWithId.contains(lookup))
                firstWithId.insert(lookup, records.size());
            records.append(std::move(*record));
            elementOf.append(i);
        }
        // Each write: the element as it goes, and for a replacement the
        // stored text it replaces.
        struct Write
        {
            UserDefaults::Element element;
            std::optional<QByteArray> replaces;
        };
        QList<Write> writes;
        QHash<qsizetype, qsizetype> writeOfRecord;
        QHash<QString, std::pair<qsizetype, QString>> appended; // idKey: the write, the id's text
        QList<SessionHistoryRecord> current = records;
        for (SessionHistoryRecord item : itemsFor(records)) {
            const QString lookup = idKey(item.id);
            if (const auto found = firstWithId.constFind(lookup); found != firstWithId.cend()) {
                item.id = current[*found].id;
                if (item == current[*found])
                    continue; // changes nothing
                current[*found] = item;
                const UserDefaults::Element &stored = elements[elementOf[*found]];
                const UserDefaults::Element element {stored.position, stored.lookup, encodeRecord(item)};
                if (const auto w = writeOfRecord.constFind(*found); w != writeOfRecord.cend()) {
                    writes[*w].element = element;
                } else {
                    writeOfRecord.insert(*found, writes.size());
                    writes.append(Write {element, stored.value});
                }
            } else if (const auto added = appended.constFind(lookup); added != appended.cend()) {
                item.id = added->second;
                writes[added->first].element.value = encodeRecord(item);
            } else {
                appended.insert(lookup, {writes.size(), item.id});
                writes.append(Write {UserDefaults::Element {0, lookup, encodeRecord(item)}, std::nullopt});
            }
        }
        if (writes.isEmpty())
            return true;
        // Written in batches, each a short transaction of its own, so that
        // another writer (a session's start or end) waits for one batch at
        // most, never for the whole merge. Each batch holds whole records: a
        // merge cut short (the program ended) leaves what it wrote, which the
        // next merge finds stored and does not write again.
        bool stale = false;
        bool written = true;
        for (qsizetype from = 0; from < writes.size() && written; from += kMergeBatch) {
            const qsizetype to = std::min(writes.size(), from + kMergeBatch);
            written = m_defaults.transact([&](UserDefaults::Transaction &tx) {
                for (qsizetype w = from; w < to; ++w) {
                    const Write &write = writes[w];
                    if (write.replaces) {
                        const std::optional<UserDefaults::Element> now
                            = tx.element(key, write.element.position);
                        stale = !now || now->value != *write.replaces;
                    } else {
                        QList<qint64> now;
                        for (const UserDefaults::Element &e :
                            tx.elementsWithLookup(key, write.element.lookup))
                            now.append(e.position);
                        stale = now != positionsWithLookup.value(write.element.lookup);
                    }
                    if (stale)
                        return false;
                    if (write.replaces)
                        tx.replace(key, write.element);
                    else
                        tx.append(key, write.element.lookup, write.element.value);
                }
                return true;
            });
        }
        // A batch that found its records changed: the batches before it
        // stand, and the rest is merged again from the list as it is now.
        if (!stale)
            return written;
    }
    Console::warning(QStringLiteral("StorageService: the history kept changing while it was merged; "
                                    "merged nothing this time"));
    return false;
}
