/*
 * Reads and writes the session_history table for SupabaseService, one row per session keyed by the
 * record's id. Every update and delete matches the user as well as the id. historyRow gives both
 * inserts one layout: new sessions go in as active at the current backend time, while
 * insertSessionHistoryIfAbsent writes a stored record with its own start, status and end. Fetching
 * is split into getting the raw reply and decoding it, which fetchSessionHistory chains together.
 * Deletion sends one request per id, each only after the previous one was answered.
 */
#include "services/SupabaseService.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/TableQuery.h"
#include "services/SupabaseRows.h"

#include <QJsonArray>

// SupabaseService: the session_history table.

namespace {

// A session_history row of the record's: the start and the status are the
// caller's.
QJsonObject historyRow(const SessionHistoryRecord &record, const QString &userId, const QString &startedAt,
    const QString &status)
{
    // Numbers go in as doubles because QJsonValue holds no 64-bit integer; cent amounts stay exact
    // up to 2^53.
    return QJsonObject {
        {QStringLiteral("id"), record.id},
        {QStringLiteral("user_id"), userId},
        {QStringLiteral("session_type"), record.sessionType},
        {QStringLiteral("started_at"), startedAt},
        {QStringLiteral("duration_minutes"), double(record.durationMinutes)},
        {QStringLiteral("status"), status},
        {QStringLiteral("blocklists"), QJsonArray::fromStringList(record.blocklists)},
        {QStringLiteral("stake_amount_cents"), double(record.stakeAmountCents)},
        // Without it the row would keep the backend's default and a trial
        // stake would read back as real money.
        {QStringLiteral("stake_is_trial"), record.stakeIsTrial},
    };
}

} // namespace

SupabaseService::Reply<std::optional<QString>> SupabaseService::insertSessionHistory(
    const SessionHistoryRecord &record, const QString &userId)
{
    const QString table = QStringLiteral("session_history");
    // The start is the moment of this call in the backend's time format, and the status stays
    // "active" until updateSessionHistory or finishActiveSessionHistory changes it.
    const QJsonObject row = historyRow(record, userId, backendTimeText(), QStringLiteral("active"));
    // select("id") asks for the inserted row back, so its id can be returned.
    return SupabaseRows::withRows<std::optional<QString>>(
        m_client->from(table).select(QStringLiteral("id")).insert(row), this,
        [table](const QJsonArray &rows,
            const Promise<Result<std::optional<QString>, SupabaseServiceError>> &promise) {
            // An empty answer is not a failure: the caller gets no id.
            if (rows.isEmpty()) {
                promise.resolve(std::optional<QString>());
                return;
            }
            // Only the first row is read; if it is not an object, the table's row is reported as
            // unreadable.
            if (!rows.first().isObject()) {
                promise.resolve(
                    SupabaseServiceError::unreadableRow(table, QStringLiteral("a row is not a JSON object")));
                return;
            }
            JsonCodec::ObjectReader reader(rows.first());
            const QString id = reader.string("id");
            // Any problem the reader met while reading "id" fails the call instead of returning
            // the id.
            if (const auto bad = SupabaseRows::rowError(table, reader))
                promise.resolve(*bad);
            else
                promise.resolve(std::optional<QString>(id));
        });
}

SupabaseService::Reply<Nothing> SupabaseService::updateSessionHistory(
    const QString &id, const QString &userId, const QString &status)
{
    // Sets the end to the moment of this call. Matching both id and user leaves another user's row
    // with the same id untouched.
    return SupabaseRows::nothingOnSuccess(
        m_client->from(QStringLiteral("session_history"))
            .eq(QStringLiteral("id"), id)
            .eq(QStringLiteral("user_id"), userId)
            .update(QJsonObject {
                {QStringLiteral("ended_at"), backendTimeText()}, {QStringLiteral("status"), status}}),
        this);
}

SupabaseService::Reply<Nothing> SupabaseService::updateSessionHistoryStake(
    const QString &id, const QString &userId, qint64 amountCents)
{
    // Only the stake changes; the status and both times stay as they are.
    return SupabaseRows::nothingOnSuccess(
        m_client->from(QStringLiteral("session_history"))
            .eq(QStringLiteral("id"), id)
            .eq(QStringLiteral("user_id"), userId)
            .update(QJsonObject {{QStringLiteral("stake_amount_cents"), double(amountCents)}}),
        this);
}

SupabaseService::Reply<Nothing> SupabaseService::insertSessionHistoryIfAbsent(
    const SessionHistoryRecord &record, const QString &userId)
{
    // Its own start: the moment of this insert may be days after it.
    QJsonObject row = historyRow(record, userId, backendTimeText(record.startedAt), record.status);
    // ended_at is added only for a record that has an end; an open record leaves the column out of
    // the row.
    if (record.endedAt)
        row.insert(QStringLiteral("ended_at"), backendTimeText(*record.endedAt));
    // The insert is keyed on "id", the column that tells whether the row is already there.
    return SupabaseRows::nothingOnSuccess(
        m_client->from(QStringLiteral("session_history")).insertIfAbsent(row, QStringLiteral("id")), this);
}

// Also matching status "active" means a row that was already finished is not rewritten by a second
// call.
SupabaseService::Reply<Nothing> SupabaseService::finishActiveSessionHistory(const QString &id,
    const QString &userId, const QString &status, const QDateTime &startedAt, const QDateTime &endedAt)
{
    // The start goes with the end: the row's own start is the moment of its
    // insert, which a delayed insert puts after the session's end.
    return SupabaseRows::nothingOnSuccess(
        m_client->from(QStringLiteral("session_history"))
            .eq(QStringLiteral("id"), id)
            .eq(QStringLiteral("user_id"), userId)
            .eq(QStringLiteral("status"), QStringLiteral("active"))
            .update(QJsonObject {{QStringLiteral("started_at"), backendTimeText(startedAt)},
                {QStringLiteral("ended_at"), backendTimeText(endedAt)}, {QStringLiteral("status"), status}}),
        this);
}

SupabaseService::Reply<QList<SessionHistoryRecord>> SupabaseService::fetchSessionHistory(
    const QString &userId)
{
    // Chains the raw fetch with decodeSessionHistory, which runs on the reply once it arrives.
    return SupabaseRows::decoded(
        fetchSessionHistoryReply(userId), this, &SupabaseService::decodeSessionHistory);
}

SupabaseService::Reply<BackendClient::HttpReply> SupabaseService::fetchSessionHistoryReply(
    const QString &userId)
{
    // neq on "active" leaves running sessions out, and ordering on started_at with false puts the
    // newest first.
    return SupabaseRows::unread(m_client->from(QStringLiteral("session_history"))
                                    .select()
                                    .eq(QStringLiteral("user_id"), userId)
                                    .neq(QStringLiteral("status"), QStringLiteral("active"))
                                    .order(QStringLiteral("started_at"), false)
                                    .getReply(),
        this);
}

Result<QList<SessionHistoryRecord>, SupabaseServiceError> SupabaseService::decodeSessionHistory(
    const BackendClient::HttpReply &reply)
{
    const QString table = QStringLiteral("session_history");
    // TableQuery::rows turns the reply into a row array or a BackendError, which is passed on as a
    // backend error.
    const Result<QJsonArray, BackendError> rows = TableQuery::rows(reply);
    if (!rows)
        return SupabaseServiceError::backend(rows.error());
    // Every row is checked to be an object before any is read, so the reader below works on
    // objects only.
    if (const auto bad = SupabaseRows::checkObjects(table, rows.value()))
        return *bad;
    QList<SessionHistoryRecord> records;
    records.reserve(rows.value().size());
    for (const QJsonValue &value : rows.value()) {
        JsonCodec::ObjectReader reader(value);
        SessionHistoryRecord record;
        record.id = reader.string("id");
        record.userId = reader.string("user_id");
        record.sessionType = reader.string("session_type");
        // Dates are read as text here and parsed only after the reader's check. A missing column
        // fails the whole call, while an unparsable date does not.
        const QString startedAt = reader.string("started_at");
        const auto endedAt = reader.optionalString("ended_at");
        record.durationMinutes = reader.integer("duration_minutes");
        record.status = reader.string("status");
        // Missing or null columns default to no blocklists, a zero stake and a non-trial stake.
        record.blocklists = reader.optionalStringList("blocklists").value_or(QStringList());
        record.stakeAmountCents = reader.optionalInteger("stake_amount_cents").value_or(0);
        record.stakeIsTrial = reader.optionalBoolean("stake_is_trial").value_or(false);
        if (const auto bad = SupabaseRows::rowError(table, reader))
            return *bad;
        // An unparsable start is logged and replaced by the current time, so one bad date does not
        // lose the whole history.
        if (const auto started = parseDate(startedAt)) {
            record.startedAt = *started;
        } else {
            Console::warning(
                QStringLiteral("SupabaseService: WARNING - Failed to parse started_at: ") + startedAt);
            record.startedAt = Clock::now();
        }
        // An unparsable end becomes no end, without a warning.
        if (endedAt)
            record.endedAt = parseDate(*endedAt);
        records.append(record);
    }
    return records;
}

SupabaseService::Reply<Nothing> SupabaseService::deleteSessionHistory(
    const QStringList &ids, const QString &userId)
{
    // The lambda holds only a weak pointer to itself. The strong pointer, self, lives in each
    // pending answer lambda and keeps the chain alive after the local next goes out of scope on
    // return.
    Promise<Result<Nothing, SupabaseServiceError>> promise;
    // One delete at a time, in order; the next goes only after the previous
    // was answered.
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [this, promise, ids, userId, weakNext = std::weak_ptr(next)](qsizetype index) {
        // Past the last id, all deletes succeeded; for example, index 3 with three ids, or index 0
        // with an empty list, where no request is sent at all.
        if (index >= ids.size()) {
            promise.resolve(Nothing());
            return;
        }
        const auto self = weakNext.lock();
        m_client->from(QStringLiteral("session_history"))
            .eq(QStringLiteral("id"), ids.at(index))
            .eq(QStringLiteral("user_id"), userId)
            .remove()
            .then(this, [promise, self, index](const Result<QJsonArray, BackendError> &result) {
                // The first failure stops the chain: later ids are never sent, and rows already
                // deleted stay deleted.
                if (!result)
                    promise.resolve(SupabaseServiceError::backend(result.error()));
                else
                    (*self)(index + 1);
            });
    };
    (*next)(0);
    return promise.future();
}
