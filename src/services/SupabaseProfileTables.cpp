/*
 * Reads and writes the user's profile, trial-credit balance and blocklist rows for
 * SupabaseService. fetchOrCreateUserProfile and fetchOrCreatePlatformCredits check the rows they
 * find and insert a starting row worth kStartingCreditsCents when none exists. The profile then
 * waits on the balance and takes its email, name and avatar from the signed-in user, not from the
 * table. A balance changes either by a plain update or by a compare-and-set that writes only while
 * the stored value still equals the expected one. Blocklists are keyed by user and name, and each
 * is upserted or deleted as a whole row.
 */
#include "services/SupabaseService.h"

#include "model/Id.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/TableQuery.h"
#include "services/SupabaseRows.h"

#include <QJsonArray>

// SupabaseService: the user_profiles, platform_credits and blocklists tables.

SupabaseService::Reply<UserProfile> SupabaseService::fetchOrCreateUserProfile(const QString &userId)
{
    using Answer = Promise<Result<UserProfile, SupabaseServiceError>>;
    // Used in the table name and in row errors, so messages name user_profiles.
    const QString table = QStringLiteral("user_profiles");

    // Step 3 onwards: the balance, then the profile from the current user.
    auto finish = [this, userId](const Answer &promise) {
        fetchOrCreatePlatformCredits(userId, kPlatform)
            .then(this, [this, promise, userId](const Result<qint64, SupabaseServiceError> &credits) {
                if (!credits) {
                    promise.resolve(credits.error());
                    return;
                }
                UserProfile profile;
                profile.id = userId;
                // Without a signed-in user, the profile keeps only its id and balance; metadata
                // values that are not text are skipped.
                if (const auto user = m_client->currentUser()) {
                    profile.email = user->email.value_or(QString());
                    const QJsonValue name = user->userMetadata.value(QLatin1String("full_name"));
                    if (name.isString())
                        profile.displayName = name.toString();
                    const QJsonValue avatar = user->userMetadata.value(QLatin1String("avatar_url"));
                    if (avatar.isString())
                        profile.avatarURL = avatar.toString();
                }
                profile.trialCreditsCents = credits.value();
                // createdAt is the moment of this call, not a stored column.
                profile.createdAt = Clock::now();
                promise.resolve(profile);
            });
    };

    return SupabaseRows::withObjects<UserProfile>(table,
        m_client->from(table).select().eq(QStringLiteral("user_id"), userId).get(), this,
        [this, table, userId, finish](const QJsonArray &rows, const Answer &promise) {
            // Each row must hold a text user_id and an integer trial_credits_cents; the values are
            // discarded, and one bad row fails the call.
            for (const QJsonValue &row : rows) {
                JsonCodec::ObjectReader reader(row);
                reader.string("user_id");
                reader.integer("trial_credits_cents");
                if (const auto bad = SupabaseRows::rowError(table, reader)) {
                    promise.resolve(*bad);
                    return;
                }
            }
            // An existing row's columns are not used further; the balance comes from
            // platform_credits.
            if (!rows.isEmpty()) {
                finish(promise);
                return;
            }
            const QJsonObject newRow {{QStringLiteral("user_id"), userId},
                {QStringLiteral("trial_credits_cents"), double(kStartingCreditsCents)}};
            m_client->from(table).insert(newRow).then(
                this, [promise, finish](const Result<QJsonArray, BackendError> &inserted) {
                    // A failed insert ends the call, and the balance is not fetched.
                    if (!inserted) {
                        promise.resolve(SupabaseServiceError::backend(inserted.error()));
                        return;
                    }
                    finish(promise);
                });
        });
}

SupabaseService::Reply<qint64> SupabaseService::fetchOrCreatePlatformCredits(
    const QString &userId, const QString &platform)
{
    const QString table = QStringLiteral("platform_credits");
    return SupabaseRows::withObjects<qint64>(table,
        m_client->from(table)
            .select(QStringLiteral("trial_credits_cents"))
            .eq(QStringLiteral("user_id"), userId)
            .eq(QStringLiteral("platform"), platform)
            .get(),
        this,
        [this, table, userId, platform](
            const QJsonArray &rows, const Promise<Result<qint64, SupabaseServiceError>> &promise) {
            // Every row is read and checked, but only the first balance is returned when several
            // match.
            QList<qint64> balances;
            for (const QJsonValue &row : rows) {
                JsonCodec::ObjectReader reader(row);
                balances.append(reader.integer("trial_credits_cents"));
                if (const auto bad = SupabaseRows::rowError(table, reader)) {
                    promise.resolve(*bad);
                    return;
                }
            }
            if (!balances.isEmpty()) {
                promise.resolve(balances.first());
                return;
            }
            // When no row exists for this user and platform, one is created with the starting
            // balance, and that value is returned without reading it back.
            const QJsonObject newRow {{QStringLiteral("user_id"), userId},
                {QStringLiteral("platform"), platform},
                {QStringLiteral("trial_credits_cents"), double(kStartingCreditsCents)}};
            m_client->from(table).insert(newRow).then(
                this, [promise](const Result<QJsonArray, BackendError> &inserted) {
                    if (inserted)
                        promise.resolve(kStartingCreditsCents);
                    else
                        promise.resolve(SupabaseServiceError::backend(inserted.error()));
                });
        });
}

SupabaseService::Reply<Nothing> SupabaseService::updateTrialCredits(
    const QString &userId, qint64 cents, const QString &platform)
{
    // Overwrites the balance whatever it held; compareAndSetTrialCredits is the guarded form.
    return SupabaseRows::nothingOnSuccess(
        m_client->from(QStringLiteral("platform_credits"))
            .eq(QStringLiteral("user_id"), userId)
            .eq(QStringLiteral("platform"), platform)
            .update(QJsonObject {{QStringLiteral("trial_credits_cents"), double(cents)}}),
        this);
}

SupabaseService::Reply<bool> SupabaseService::compareAndSetTrialCredits(
    const QString &userId, qint64 fromCents, qint64 toCents, const QString &platform)
{
    // The row comes back only when the filter on the old balance matched.
    return SupabaseRows::withRows<bool>(
        m_client->from(QStringLiteral("platform_credits"))
            .select(QStringLiteral("trial_credits_cents"))
            .eq(QStringLiteral("user_id"), userId)
            .eq(QStringLiteral("platform"), platform)
            .eq(QStringLiteral("trial_credits_cents"), QString::number(fromCents))
            .update(QJsonObject {{QStringLiteral("trial_credits_cents"), double(toCents)}}),
        this, [](const QJsonArray &rows, const Promise<Result<bool, SupabaseServiceError>> &promise) {
            // An empty array means nothing was written, because the stored balance was no longer
            // fromCents or there was no row. For example, a change from 500 to 300 gives false if
            // the balance is already 400.
            promise.resolve(!rows.isEmpty());
        });
}

SupabaseService::Reply<Blocklists> SupabaseService::fetchBlocklists(const QString &userId)
{
    const QString table = QStringLiteral("blocklists");
    return SupabaseRows::withObjects<Blocklists>(table,
        m_client->from(table)
            .select(QStringLiteral("name, sites"))
            .eq(QStringLiteral("user_id"), userId)
            .get(),
        this,
        [table](const QJsonArray &rows, const Promise<Result<Blocklists, SupabaseServiceError>> &promise) {
            Blocklists lists;
            for (const QJsonValue &row : rows) {
                JsonCodec::ObjectReader reader(row);
                // A missing or non-text name fails the whole fetch through rowError; a row without
                // sites gets an empty list.
                const QString name = reader.string("name");
                const QStringList sites = reader.optionalStringList("sites").value_or(QStringList());
                if (const auto bad = SupabaseRows::rowError(table, reader)) {
                    promise.resolve(*bad);
                    return;
                }
                lists.insert(name, sites);
            }
            promise.resolve(lists);
        });
}

SupabaseService::Reply<Nothing> SupabaseService::upsertBlocklist(
    const QString &userId, const QString &name, const QStringList &sites)
{
    const QJsonObject row {{QStringLiteral("user_id"), userId}, {QStringLiteral("name"), name},
        {QStringLiteral("sites"), QJsonArray::fromStringList(sites)}};
    // Conflicts are resolved on user_id and name, so saving an existing list replaces its sites
    // instead of adding a second row.
    return SupabaseRows::nothingOnSuccess(
        m_client->from(QStringLiteral("blocklists")).upsert(row, QStringLiteral("user_id,name")), this);
}

SupabaseService::Reply<Nothing> SupabaseService::deleteBlocklist(const QString &userId, const QString &name)
{
    // Deletes by user and name together, so another user's list with the same name is left alone.
    return SupabaseRows::nothingOnSuccess(m_client->from(QStringLiteral("blocklists"))
                                              .eq(QStringLiteral("user_id"), userId)
                                              .eq(QStringLiteral("name"), name)
                                              .remove(),
        this);
}
