#include "model/StorageService.h"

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
    QString backup;
    int unreadableElements = 0;
    // A failed write keeps the key's old value; the caller learns of it.
    const bool written = defaults().transact([&](UserDefaults::Transaction &tx) {
        const std::optional<UserDefaults::Value> stored = tx.value(key);
        const Change c = decide(stored);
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
    });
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
    const auto read = [](const std::optional<UserDefaults::Value> &stored) -> std::optional<bool> {
        if (const bool *flag = stored ? std::get_if<bool>(&*stored) : nullptr)
            return *flag;
        return std::nullopt;
    };
    const std::optional<UserDefaults::Value> stored = m_defaults.value(key);
    if (!stored || read(stored))
        return read(stored);
    std::optional<bool> flag;
    // Decided again within the transaction: another writer may have stored a
    // truth value meanwhile.
    change(key, [&](const std::optional<UserDefaults::Value> &now) {
        flag = read(now);
        if (!now || flag)
            return Change {};
        flag = ifUnreadable;
        return Change {Change::Kind::Write, ifUnreadable, true};
    });
    return flag;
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
    return {read.value.value_or(QList<StakeOperation>()), read.unreadable};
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

bool StorageService::saveSessionHistory(const QList<SessionHistoryRecord> &history)
{
    return save(Keys::sessionHistory, history);
}

bool StorageService::appendHistory(const SessionHistoryRecord &record)
{
    // An unreadable history starts again from this record; the old value is
    // kept aside before it is replaced.
    return editList<SessionHistoryRecord>(Keys::sessionHistory, IfUnreadable::StartEmpty,
        [&record](StorageCodec::ArrayText &stored, const QList<SessionHistoryRecord> &) {
            stored.append(record.toJson());
            return true;
        });
}

bool StorageService::updateHistory(const QString &id, const QString &status, const QDateTime &endedAt)
{
    bool changed = false;
    const bool written = editList<SessionHistoryRecord>(Keys::sessionHistory, IfUnreadable::Stop,
        [&](StorageCodec::ArrayText &stored, const QList<SessionHistoryRecord> &records) {
            for (qsizetype i = 0; i < records.size(); ++i) {
                const SessionHistoryRecord &record = records[i];
                if (record.id != id)
                    continue;
                // A record that already ended with another status keeps it.
                if (record.status != QLatin1String("active") && record.status != status)
                    return false;
                SessionHistoryRecord ended = record;
                ended.status = status;
                ended.endedAt = endedAt;
                if (ended == record)
                    return false;
                // Only the two fields change; the rest keeps its stored form.
                const QJsonObject fresh = ended.toJson();
                QJsonObject object = stored.object(i);
                for (const QString &field : {QStringLiteral("status"), QStringLiteral("endedAt")})
                    object.insert(field, fresh.value(field));
                stored.replace(i, object);
                changed = true;
                return true;
            }
            return false;
        });
    return written && changed;
}
