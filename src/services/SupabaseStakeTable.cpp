/*
 * Maps rows of the stakes table to Stake values and builds the queries that read and change them.
 * Every read goes through readStakes or decodeStakes into stakesOf, which decodes row by row with
 * stake() and fails the whole list on the first bad row. createStake inserts only once the client
 * has a valid session and answers with the inserted id. The conditional updates filter on the
 * status, amount and payment intent the caller last saw, and firstStake turns their answer into
 * the updated stake or nothing.
 */
#include "services/SupabaseService.h"

#include "model/Id.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/TableQuery.h"
#include "services/SupabaseRows.h"

#include <QJsonArray>

// SupabaseService: the stakes table.

Result<Stake, SupabaseServiceError> SupabaseService::stake(const QJsonObject &row)
{
    // Every field is read before rowError is asked, so one check reports any field that was
    // missing or of the wrong type before the stake is filled in.
    JsonCodec::ObjectReader reader(row);
    const auto id = reader.optionalString("id");
    Stake stake;
    stake.userId = reader.string("user_id");
    stake.paymentIntentId = reader.optionalString("payment_intent_id");
    stake.amountCents = reader.integer("amount_cents");
    const QString status = reader.string("status");
    stake.isTrial = reader.boolean("is_trial");
    const auto createdAt = reader.optionalString("created_at");
    const auto resolvedAt = reader.optionalString("resolved_at");
    reader.optionalString("platform");
    if (const auto bad = SupabaseRows::rowError(QStringLiteral("stakes"), reader))
        return *bad;

    // A row without an id gets a fresh one, and an unknown status text falls back to Authorized
    // rather than failing the row.
    stake.id = id.value_or(newId());
    stake.status = StakeStatus::fromRawValue(status).value_or(StakeStatus::Authorized);
    // A missing or unparsable created_at is logged and replaced by the current time, so every
    // decoded stake has a creation date; an absent value shows as "nil" in the warning.
    const auto created = createdAt ? parseDate(*createdAt) : std::nullopt;
    if (!created) {
        Console::warning(QStringLiteral("SupabaseService: WARNING - Failed to parse stake created_at: ")
            + createdAt.value_or(QStringLiteral("nil")));
        stake.createdAt = Clock::now();
    } else {
        stake.createdAt = *created;
    }
    // When resolved_at is absent, both resolved fields stay unset; when it is present but
    // unparsable, parseDate's empty result is stored without a warning.
    if (resolvedAt) {
        stake.resolvedAt = parseDate(*resolvedAt);
        stake.resolvedAtMicros = parseMicros(*resolvedAt);
    }
    return stake;
}

namespace {

// The array's shape is checked before any row is decoded; an empty array gives an empty list, not
// an error.
Result<QList<Stake>, SupabaseServiceError> stakesOf(const QJsonArray &rows)
{
    if (const auto bad = SupabaseRows::checkObjects(QStringLiteral("stakes"), rows))
        return *bad;
    QList<Stake> stakes;
    stakes.reserve(rows.size());
    for (const QJsonValue &row : rows) {
        auto stake = SupabaseService::stake(row.toObject());
        if (!stake)
            return stake.error();
        stakes.append(stake.value());
    }
    return stakes;
}

// Decodes the array delivered by an asynchronous request, resolving on the given context.
SupabaseService::Reply<QList<Stake>> readStakes(
    const BackendClient::Reply<QJsonArray> &request, QObject *context)
{
    return SupabaseRows::withRows<QList<Stake>>(request, context,
        [](const QJsonArray &rows, const Promise<Result<QList<Stake>, SupabaseServiceError>> &promise) {
            promise.resolve(stakesOf(rows));
        });
}

} // namespace

// Decodes an HTTP reply already in hand; a failure to get rows from it becomes a backend error
// before any stake is decoded.
Result<QList<Stake>, SupabaseServiceError> SupabaseService::decodeStakes(
    const BackendClient::HttpReply &reply)
{
    const Result<QJsonArray, BackendError> rows = TableQuery::rows(reply);
    if (!rows)
        return SupabaseServiceError::backend(rows.error());
    return stakesOf(rows.value());
}

// Active means authorized and made on this platform, newest first: with rows created at 09:00 and
// 10:00, the 10:00 stake comes first.
SupabaseService::Reply<QList<Stake>> SupabaseService::fetchActiveStakes(const QString &userId)
{
    return readStakes(m_client->from(QStringLiteral("stakes"))
                          .select()
                          .eq(QStringLiteral("user_id"), userId)
                          .eq(QStringLiteral("status"), StakeStatus(StakeStatus::Authorized).rawValue())
                          .eq(QStringLiteral("platform"), kPlatform)
                          .order(QStringLiteral("created_at"), false)
                          .get(),
        this);
}

// Decoded through decodeStakes once the raw reply from fetchResolvedStakesReply has arrived.
SupabaseService::Reply<QList<Stake>> SupabaseService::fetchResolvedStakes(const QString &userId)
{
    return SupabaseRows::decoded(fetchResolvedStakesReply(userId), this, &SupabaseService::decodeStakes);
}

// Resolved means any status but Authorized, on every platform, since no platform filter is
// applied; the reply is handed back undecoded.
SupabaseService::Reply<BackendClient::HttpReply> SupabaseService::fetchResolvedStakesReply(
    const QString &userId)
{
    return SupabaseRows::unread(
        m_client->from(QStringLiteral("stakes"))
            .select()
            .eq(QStringLiteral("user_id"), userId)
            .neq(QStringLiteral("status"), StakeStatus(StakeStatus::Authorized).rawValue())
            .order(QStringLiteral("created_at"), false)
            .getReply(),
        this);
}

// New row ids are newId's text in lower case.
QString SupabaseService::newStakeRowId()
{
    return newId().toLower();
}

SupabaseService::Reply<QString> SupabaseService::createStake(
    const QString &userId, const std::optional<QString> &paymentIntentId, qint64 amountCents, bool isTrial)
{
    return createStake(newStakeRowId(), userId, paymentIntentId, amountCents, isTrial);
}

SupabaseService::Reply<QString> SupabaseService::createStake(const QString &stakeId, const QString &userId,
    const std::optional<QString> &paymentIntentId, qint64 amountCents, bool isTrial)
{
    QJsonObject row {{QStringLiteral("id"), stakeId}, {QStringLiteral("user_id"), userId}};
    if (paymentIntentId)
        row.insert(QStringLiteral("payment_intent_id"), *paymentIntentId);
    // The amount goes into JSON as a double, which holds whole cents exactly up to 2^53.
    row.insert(QStringLiteral("amount_cents"), double(amountCents));
    row.insert(QStringLiteral("status"), StakeStatus(StakeStatus::Authorized).rawValue());
    row.insert(QStringLiteral("is_trial"), isTrial);
    // The platform is recorded so that fetchActiveStakes, which filters on it, finds this stake.
    row.insert(QStringLiteral("platform"), kPlatform);

    Promise<Result<QString, SupabaseServiceError>> promise;
    // A session that cannot be made valid resolves the promise with an error marked as arising
    // before sending, and nothing is inserted.
    m_client->validSession().then(
        this, [this, promise, row](const Result<AuthSession, BackendError> &session) {
            if (!session) {
                promise.resolve(SupabaseServiceError::backend(session.error().beforeSending()));
                return;
            }
            const QString table = QStringLiteral("stakes");
            // Selecting id makes the insert return the new rows; a row without a readable id
            // resolves with its error, and an empty answer resolves with noDataReturned.
            SupabaseRows::withObjects<QString>(table,
                m_client->from(table).select(QStringLiteral("id")).insert(row), this,
                [table](
                    const QJsonArray &rows, const Promise<Result<QString, SupabaseServiceError>> &inserted) {
                    QStringList ids;
                    for (const QJsonValue &value : rows) {
                        JsonCodec::ObjectReader reader(value);
                        ids.append(reader.string("id"));
                        if (const auto bad = SupabaseRows::rowError(table, reader)) {
                            inserted.resolve(*bad);
                            return;
                        }
                    }
                    if (ids.isEmpty())
                        inserted.resolve(SupabaseServiceError::noDataReturned());
                    else
                        inserted.resolve(ids.first());
                })
                .then(this,
                    [promise](const Result<QString, SupabaseServiceError> &id) { promise.resolve(id); });
        });
    return promise.future();
}

SupabaseService::Reply<Nothing> SupabaseService::updateStakeStatus(
    const QString &stakeId, const QString &userId, const QString &status)
{
    // Unconditional: any status is written, and resolved_at is set to the backend time text taken
    // when the call is made.
    return SupabaseRows::nothingOnSuccess(m_client->from(QStringLiteral("stakes"))
                                              .eq(QStringLiteral("id"), stakeId)
                                              .eq(QStringLiteral("user_id"), userId)
                                              .update(QJsonObject {{QStringLiteral("status"), status},
                                                  {QStringLiteral("resolved_at"), backendTimeText()}}),
        this);
}

namespace {

// The first stake of the answer, or nothing when there is none.
SupabaseService::Reply<std::optional<Stake>> firstStake(
    const SupabaseService::Reply<QList<Stake>> &stakes, QObject *context)
{
    // An error passes through unchanged; only the first of several rows is kept.
    Promise<Result<std::optional<Stake>, SupabaseServiceError>> promise;
    stakes.then(context, [promise](const Result<QList<Stake>, SupabaseServiceError> &rows) {
        if (!rows)
            promise.resolve(rows.error());
        else if (rows.value().isEmpty())
            promise.resolve(std::optional<Stake>());
        else
            promise.resolve(std::optional<Stake>(rows.value().first()));
    });
    return promise.future();
}

} // namespace

SupabaseService::Reply<std::optional<Stake>> SupabaseService::fetchStake(
    const QString &stakeId, const QString &userId)
{
    // At most one row matches the id and user; no match resolves to an empty optional rather than
    // an error.
    return firstStake(readStakes(m_client->from(QStringLiteral("stakes"))
                                     .select()
                                     .eq(QStringLiteral("id"), stakeId)
                                     .eq(QStringLiteral("user_id"), userId)
                                     .get(),
                          this),
        this);
}

// The row matches only while it is still authorized with the amount the caller saw, compared as
// decimal text (500 gives "500"); the payment intent is compared only when one is given.
TableQuery SupabaseService::authorisedStakeRow(const QString &stakeId, const QString &userId,
    qint64 seenAmountCents, const std::optional<QString> &seenPaymentIntentId)
{
    TableQuery query = m_client->from(QStringLiteral("stakes"));
    query.select()
        .eq(QStringLiteral("id"), stakeId)
        .eq(QStringLiteral("user_id"), userId)
        .eq(QStringLiteral("status"), StakeStatus(StakeStatus::Authorized).rawValue())
        .eq(QStringLiteral("amount_cents"), QString::number(seenAmountCents));
    if (seenPaymentIntentId)
        query.eq(QStringLiteral("payment_intent_id"), *seenPaymentIntentId);
    return query;
}

SupabaseService::Reply<std::optional<Stake>> SupabaseService::updateStakeStatusIf(const QString &stakeId,
    const QString &userId, qint64 seenAmountCents, const std::optional<QString> &seenPaymentIntentId,
    StakeStatus status, const QString &resolvedAt)
{
    // The update returns the rows it changed, so an empty result means the stake was no longer
    // authorized or no longer matched what the caller saw, and nothing was written.
    return firstStake(readStakes(authorisedStakeRow(stakeId, userId, seenAmountCents, seenPaymentIntentId)
                                     .update(QJsonObject {{QStringLiteral("status"), status.rawValue()},
                                         {QStringLiteral("resolved_at"), resolvedAt}}),
                          this),
        this);
}

SupabaseService::Reply<std::optional<Stake>> SupabaseService::updateStakeAmountIf(const QString &stakeId,
    const QString &userId, qint64 seenAmountCents, const std::optional<QString> &seenPaymentIntentId,
    qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    // The same guard as the status update; the new payment intent is written only when given,
    // otherwise the stored one stays.
    TableQuery query = authorisedStakeRow(stakeId, userId, seenAmountCents, seenPaymentIntentId);
    QJsonObject changes {{QStringLiteral("amount_cents"), double(amountCents)}};
    if (paymentIntentId)
        changes.insert(QStringLiteral("payment_intent_id"), *paymentIntentId);
    return firstStake(readStakes(query.update(changes), this), this);
}

SupabaseService::Reply<Nothing> SupabaseService::updateStakeAmount(const QString &stakeId,
    const QString &userId, qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    // Unlike updateStakeAmountIf, no status or seen-amount check: the amount is written to
    // whatever row has this id and user.
    QJsonObject changes {{QStringLiteral("amount_cents"), double(amountCents)}};
    if (paymentIntentId)
        changes.insert(QStringLiteral("payment_intent_id"), *paymentIntentId);
    return SupabaseRows::nothingOnSuccess(m_client->from(QStringLiteral("stakes"))
                                              .eq(QStringLiteral("id"), stakeId)
                                              .eq(QStringLiteral("user_id"), userId)
                                              .update(changes),
        this);
}
