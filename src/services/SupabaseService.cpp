#include "services/SupabaseService.h"

#include "model/Id.h"
#include "model/JsonCodec.h"
#include "platform/AuthSessionStore.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/TableQuery.h"
#include "platform/UserDefaults.h"
#include "services/UserDefaultsAuthStorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>

const QString SupabaseService::kPlatform = QStringLiteral("mac");
const QString SupabaseService::kGoogleRedirect = QStringLiteral("tessarwind://auth/callback");

namespace {

template <typename T> using Reply = SupabaseService::Reply<T>;
using Error = SupabaseServiceError;

template <typename T> Reply<T> failed(Error error)
{
    return Reply<T>::ready(Result<T, Error>(std::move(error)));
}

// --- reading rows: required columns must be there, non-null, of their type ---

using JsonCodec::ObjectReader;

// The first column a row could not be read at, as the reply's failure.
std::optional<Error> rowError(const QString &table, const ObjectReader &reader)
{
    if (reader.ok())
        return std::nullopt;
    const std::optional<ObjectReader::Failure> &failure = reader.firstFailure();
    if (!failure)
        return Error::unreadableRow(table, QStringLiteral("a row is not a JSON object"));
    const QLatin1String what = failure->found.isUndefined() ? QLatin1String("is missing")
        : failure->found.isNull()                           ? QLatin1String("is null")
                                                            : QLatin1String("has the wrong type");
    return Error::unreadableRow(table, QStringLiteral("the column \"%1\" %2").arg(failure->key, what));
}

std::optional<Error> checkObjects(const QString &table, const QJsonArray &rows)
{
    for (const QJsonValue &row : rows) {
        if (!row.isObject())
            return Error::unreadableRow(table, QStringLiteral("a row is not a JSON object"));
    }
    return std::nullopt;
}

// Runs a table request and hands its rows on, or passes its failure on.
template <typename T, typename OnRows>
Reply<T> withRows(const BackendClient::Reply<QJsonArray> &request, QObject *context, OnRows onRows)
{
    Promise<Result<T, Error>> promise;
    request.then(context, [promise, onRows](const Result<QJsonArray, BackendError> &result) {
        if (!result) {
            promise.resolve(Error::backend(result.error()));
            return;
        }
        onRows(result.value(), promise);
    });
    return promise.future();
}

Reply<Nothing> nothingOnSuccess(const BackendClient::Reply<QJsonArray> &request, QObject *context)
{
    return withRows<Nothing>(request, context,
        [](const QJsonArray &, const Promise<Result<Nothing, Error>> &p) { p.resolve(Nothing()); });
}

// --- parseDate ---

std::optional<QDateTime> dateFrom(
    const QRegularExpressionMatch &match, const QString &fraction, int offsetSeconds)
{
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int msecs = 0;
    if (!fraction.isEmpty())
        msecs = (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), msecs);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime moment(date, time, Qt::OffsetFromUTC, offsetSeconds);
    if (!moment.isValid())
        return std::nullopt;
    return moment.toUTC();
}

// "Z", "+01:00" or "+0100" (colon as given by the reading) in seconds.
std::optional<int> offsetFrom(const QString &text)
{
    if (text == QLatin1String("Z"))
        return 0;
    QString digits = text.mid(1);
    digits.remove(QLatin1Char(':'));
    const int hours = digits.left(2).toInt();
    const int minutes = digits.mid(2, 2).toInt();
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    return text.startsWith(QLatin1Char('-')) ? -seconds : seconds;
}

std::optional<QDateTime> readDate(const QRegularExpression &pattern, const QString &text, bool hasFraction)
{
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString fraction = hasFraction ? match.captured(7) : QString();
    const auto offset = offsetFrom(match.captured(hasFraction ? 8 : 7));
    if (!offset)
        return std::nullopt;
    return dateFrom(match, fraction, *offset);
}

QString numberText(double number)
{
    if (std::trunc(number) == number && std::abs(number) < 9.0e15)
        return QString::number(qint64(number));
    return QString::number(number, 'g', 17);
}

std::optional<int> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::abs(number) > 2.0e9)
        return std::nullopt;
    return int(number);
}

// The payment function's body text in an error: UTF-8, or "Unknown error".
QString bodyText(const QByteArray &body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    return decoder.hasError() ? QStringLiteral("Unknown error") : text;
}

Error httpFailure(const BackendClient::HttpReply &reply)
{
    return Error::edgeFunctionError(QStringLiteral("HTTP %1: ").arg(reply.status) + bodyText(reply.body));
}

// The payment function's answer read as JSON: an object or an array.
Result<QJsonDocument, Error> readJson(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Error::unreadableJson(
            QStringLiteral("The payment function's answer is not JSON: %1 at offset %2.")
                .arg(parseError.errorString())
                .arg(parseError.offset));
    if (!document.isObject() && !document.isArray())
        return Error::unreadableJson(
            QStringLiteral("The payment function's answer is not a JSON object or array."));
    return document;
}

// The payment function's answer to an action that must succeed: a transport
// failure, an error status, a body that is not JSON or an "error" member is a
// failure; otherwise the body as JSON.
Result<QJsonDocument, Error> readActionReply(const Result<BackendClient::HttpReply, BackendError> &result)
{
    if (!result)
        return Error::backend(result.error());
    const BackendClient::HttpReply &reply = result.value();
    // A refused request is a failure, whatever its body says.
    if (reply.status >= 400)
        return httpFailure(reply);
    const auto json = readJson(reply.body);
    if (!json)
        return json.error();
    const QJsonValue error = json.value().object().value(QLatin1String("error"));
    if (error.isString())
        return Error::edgeFunctionError(error.toString());
    return json.value();
}

} // namespace

// ---------------------------------------------------------------------------

SupabaseService::SupabaseService(
    const BackendSettings &settings, std::unique_ptr<AuthSessionStore> store, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_client(new BackendClient(settings, m_store.get(), this))
{ }

SupabaseService::~SupabaseService()
{
    // The client uses the store until it goes.
    delete m_client;
}

// --- accounts ---

Reply<Nothing> SupabaseService::signInWithGoogle()
{
    if (!m_webAuthOpener)
        return failed<Nothing>(Error::backend(BackendError(
            BackendError::Kind::Cancelled, QStringLiteral("The sign-in page cannot be shown here."))));
    const QUrl page = m_client->oauthSignInUrl(QStringLiteral("google"), QUrl(kGoogleRedirect));
    Promise<Result<Nothing, Error>> promise;
    m_webAuthOpener(page, QStringLiteral("tessarwind"))
        .then(this, [this, promise](const Result<QUrl, BackendError> &callback) {
            if (!callback) {
                m_client->discardCodeVerifier();
                promise.resolve(Error::backend(callback.error()));
                return;
            }
            m_client->sessionFromUrl(callback.value())
                .then(this, [promise](const Result<AuthSession, BackendError> &session) {
                    if (session)
                        promise.resolve(Nothing());
                    else
                        promise.resolve(Error::backend(session.error()));
                });
        });
    return promise.future();
}

Reply<BackendClient::SignUpResult> SupabaseService::signUp(const QString &email, const QString &password)
{
    Promise<Result<BackendClient::SignUpResult, Error>> promise;
    m_client->signUp(email, password).then(this, [promise](const auto &result) {
        if (result)
            promise.resolve(result.value());
        else
            promise.resolve(Error::backend(result.error()));
    });
    return promise.future();
}

std::optional<QDateTime> SupabaseService::parseDate(const QString &text)
{
    // Made afresh on each call: they are cheap, and it keeps the call free of
    // shared state.
    const QRegularExpression withFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{1,9})(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpression withoutFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpression spaced(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})([+-]\d{4})$)"));
    const QRegularExpression spacedMicros(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6})([+-]\d{4})$)"));

    if (auto date = readDate(withFraction, text, true))
        return date;
    if (auto date = readDate(withoutFraction, text, false))
        return date;
    if (auto date = readDate(spaced, text, false))
        return date;
    return readDate(spacedMicros, text, true);
}

QString SupabaseService::backendTimeText()
{
    return Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString SupabaseService::backendTimeText(const QDateTime &moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

// --- user_profiles, platform_credits, blocklists ---

Reply<UserProfile> SupabaseService::fetchOrCreateUserProfile(const QString &userId)
{
    Promise<Result<UserProfile, Error>> promise;
    const QString table = QStringLiteral("user_profiles");

    // Step 3 onwards: the balance, then the profile from the current user.
    auto finish = [this, promise, userId] {
        fetchOrCreatePlatformCredits(userId, kPlatform)
            .then(this, [this, promise, userId](const Result<qint64, Error> &credits) {
                if (!credits) {
                    promise.resolve(credits.error());
                    return;
                }
                UserProfile profile;
                profile.id = userId;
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
                profile.createdAt = Clock::now();
                promise.resolve(profile);
            });
    };

    m_client->from(table)
        .select()
        .eq(QStringLiteral("user_id"), userId)
        .get()
        .then(this, [this, promise, table, userId, finish](const Result<QJsonArray, BackendError> &rows) {
            if (!rows) {
                promise.resolve(Error::backend(rows.error()));
                return;
            }
            if (const auto bad = checkObjects(table, rows.value())) {
                promise.resolve(*bad);
                return;
            }
            for (const QJsonValue &row : rows.value()) {
                ObjectReader reader(row);
                reader.string("user_id");
                reader.integer("trial_credits_cents");
                if (const auto bad = rowError(table, reader)) {
                    promise.resolve(*bad);
                    return;
                }
            }
            if (!rows.value().isEmpty()) {
                finish();
                return;
            }
            const QJsonObject newRow {{QStringLiteral("user_id"), userId},
                {QStringLiteral("trial_credits_cents"), double(kStartingCreditsCents)}};
            m_client->from(table).insert(newRow).then(
                this, [promise, finish](const Result<QJsonArray, BackendError> &inserted) {
                    if (!inserted) {
                        promise.resolve(Error::backend(inserted.error()));
                        return;
                    }
                    finish();
                });
        });
    return promise.future();
}

Reply<qint64> SupabaseService::fetchOrCreatePlatformCredits(const QString &userId, const QString &platform)
{
    const QString table = QStringLiteral("platform_credits");
    Promise<Result<qint64, Error>> promise;
    m_client->from(table)
        .select(QStringLiteral("trial_credits_cents"))
        .eq(QStringLiteral("user_id"), userId)
        .eq(QStringLiteral("platform"), platform)
        .get()
        .then(this, [this, promise, table, userId, platform](const Result<QJsonArray, BackendError> &rows) {
            if (!rows) {
                promise.resolve(Error::backend(rows.error()));
                return;
            }
            if (const auto bad = checkObjects(table, rows.value())) {
                promise.resolve(*bad);
                return;
            }
            QList<qint64> balances;
            for (const QJsonValue &row : rows.value()) {
                ObjectReader reader(row);
                balances.append(reader.integer("trial_credits_cents"));
                if (const auto bad = rowError(table, reader)) {
                    promise.resolve(*bad);
                    return;
                }
            }
            if (!balances.isEmpty()) {
                promise.resolve(balances.first());
                return;
            }
            const QJsonObject newRow {{QStringLiteral("user_id"), userId},
                {QStringLiteral("platform"), platform},
                {QStringLiteral("trial_credits_cents"), double(kStartingCreditsCents)}};
            m_client->from(table).insert(newRow).then(
                this, [promise](const Result<QJsonArray, BackendError> &inserted) {
                    if (inserted)
                        promise.resolve(kStartingCreditsCents);
                    else
                        promise.resolve(Error::backend(inserted.error()));
                });
        });
    return promise.future();
}

Reply<Nothing> SupabaseService::updateTrialCredits(
    const QString &userId, qint64 cents, const QString &platform)
{
    return nothingOnSuccess(m_client->from(QStringLiteral("platform_credits"))
                                .eq(QStringLiteral("user_id"), userId)
                                .eq(QStringLiteral("platform"), platform)
                                .update(QJsonObject {{QStringLiteral("trial_credits_cents"), double(cents)}}),
        this);
}

Reply<bool> SupabaseService::compareAndSetTrialCredits(
    const QString &userId, qint64 fromCents, qint64 toCents, const QString &platform)
{
    // The row comes back only when the filter on the old balance matched.
    return withRows<bool>(m_client->from(QStringLiteral("platform_credits"))
                              .select(QStringLiteral("trial_credits_cents"))
                              .eq(QStringLiteral("user_id"), userId)
                              .eq(QStringLiteral("platform"), platform)
                              .eq(QStringLiteral("trial_credits_cents"), QString::number(fromCents))
                              .update(QJsonObject {{QStringLiteral("trial_credits_cents"), double(toCents)}}),
        this, [](const QJsonArray &rows, const Promise<Result<bool, Error>> &promise) {
            promise.resolve(!rows.isEmpty());
        });
}

Reply<Blocklists> SupabaseService::fetchBlocklists(const QString &userId)
{
    const QString table = QStringLiteral("blocklists");
    return withRows<Blocklists>(m_client->from(table)
                                    .select(QStringLiteral("name, sites"))
                                    .eq(QStringLiteral("user_id"), userId)
                                    .get(),
        this, [table](const QJsonArray &rows, const Promise<Result<Blocklists, Error>> &promise) {
            if (const auto bad = checkObjects(table, rows)) {
                promise.resolve(*bad);
                return;
            }
            Blocklists lists;
            for (const QJsonValue &row : rows) {
                ObjectReader reader(row);
                const QString name = reader.string("name");
                const QStringList sites = reader.optionalStringList("sites").value_or(QStringList());
                if (const auto bad = rowError(table, reader)) {
                    promise.resolve(*bad);
                    return;
                }
                lists.insert(name, sites);
            }
            promise.resolve(lists);
        });
}

Reply<Nothing> SupabaseService::upsertBlocklist(
    const QString &userId, const QString &name, const QStringList &sites)
{
    const QJsonObject row {{QStringLiteral("user_id"), userId}, {QStringLiteral("name"), name},
        {QStringLiteral("sites"), QJsonArray::fromStringList(sites)}};
    return nothingOnSuccess(
        m_client->from(QStringLiteral("blocklists")).upsert(row, QStringLiteral("user_id,name")), this);
}

Reply<Nothing> SupabaseService::deleteBlocklist(const QString &userId, const QString &name)
{
    return nothingOnSuccess(m_client->from(QStringLiteral("blocklists"))
                                .eq(QStringLiteral("user_id"), userId)
                                .eq(QStringLiteral("name"), name)
                                .remove(),
        this);
}

// --- stakes, session_history ---

Result<Stake, SupabaseServiceError> SupabaseService::stake(const QJsonObject &row)
{
    ObjectReader reader(row);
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
    if (const auto bad = rowError(QStringLiteral("stakes"), reader))
        return *bad;

    stake.id = id.value_or(newId());
    stake.status = StakeStatus::fromRawValue(status).value_or(StakeStatus::Authorized);
    const auto created = createdAt ? parseDate(*createdAt) : std::nullopt;
    if (!created) {
        Console::warning(QStringLiteral("SupabaseService: WARNING - Failed to parse stake created_at: ")
            + createdAt.value_or(QStringLiteral("nil")));
        stake.createdAt = Clock::now();
    } else {
        stake.createdAt = *created;
    }
    if (resolvedAt)
        stake.resolvedAt = parseDate(*resolvedAt);
    return stake;
}

namespace {

Reply<QList<Stake>> readStakes(const BackendClient::Reply<QJsonArray> &request, QObject *context)
{
    return withRows<QList<Stake>>(
        request, context, [](const QJsonArray &rows, const Promise<Result<QList<Stake>, Error>> &promise) {
            if (const auto bad = checkObjects(QStringLiteral("stakes"), rows)) {
                promise.resolve(*bad);
                return;
            }
            QList<Stake> stakes;
            for (const QJsonValue &row : rows) {
                auto stake = SupabaseService::stake(row.toObject());
                if (!stake) {
                    promise.resolve(stake.error());
                    return;
                }
                stakes.append(stake.value());
            }
            promise.resolve(stakes);
        });
}

} // namespace

Reply<QList<Stake>> SupabaseService::fetchActiveStakes(const QString &userId)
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

Reply<QList<Stake>> SupabaseService::fetchResolvedStakes(const QString &userId)
{
    return readStakes(m_client->from(QStringLiteral("stakes"))
                          .select()
                          .eq(QStringLiteral("user_id"), userId)
                          .neq(QStringLiteral("status"), StakeStatus(StakeStatus::Authorized).rawValue())
                          .order(QStringLiteral("created_at"), false)
                          .get(),
        this);
}

Reply<QString> SupabaseService::createStake(
    const QString &userId, const std::optional<QString> &paymentIntentId, qint64 amountCents, bool isTrial)
{
    QJsonObject row {{QStringLiteral("user_id"), userId}};
    if (paymentIntentId)
        row.insert(QStringLiteral("payment_intent_id"), *paymentIntentId);
    row.insert(QStringLiteral("amount_cents"), double(amountCents));
    row.insert(QStringLiteral("status"), StakeStatus(StakeStatus::Authorized).rawValue());
    row.insert(QStringLiteral("is_trial"), isTrial);
    row.insert(QStringLiteral("platform"), kPlatform);

    Promise<Result<QString, Error>> promise;
    m_client->validSession().then(
        this, [this, promise, row](const Result<AuthSession, BackendError> &session) {
            if (!session) {
                promise.resolve(Error::backend(session.error()));
                return;
            }
            const QString table = QStringLiteral("stakes");
            m_client->from(table)
                .select(QStringLiteral("id"))
                .insert(row)
                .then(this, [promise, table](const Result<QJsonArray, BackendError> &rows) {
                    if (!rows) {
                        promise.resolve(Error::backend(rows.error()));
                        return;
                    }
                    if (const auto bad = checkObjects(table, rows.value())) {
                        promise.resolve(*bad);
                        return;
                    }
                    QStringList ids;
                    for (const QJsonValue &value : rows.value()) {
                        ObjectReader reader(value);
                        ids.append(reader.string("id"));
                        if (const auto bad = rowError(table, reader)) {
                            promise.resolve(*bad);
                            return;
                        }
                    }
                    if (ids.isEmpty())
                        promise.resolve(Error::noDataReturned());
                    else
                        promise.resolve(ids.first());
                });
        });
    return promise.future();
}

Reply<Nothing> SupabaseService::updateStakeStatus(
    const QString &stakeId, const QString &userId, const QString &status)
{
    return nothingOnSuccess(m_client->from(QStringLiteral("stakes"))
                                .eq(QStringLiteral("id"), stakeId)
                                .eq(QStringLiteral("user_id"), userId)
                                .update(QJsonObject {{QStringLiteral("status"), status},
                                    {QStringLiteral("resolved_at"), backendTimeText()}}),
        this);
}

namespace {

// The first stake of the answer, or nothing when there is none.
Reply<std::optional<Stake>> firstStake(const Reply<QList<Stake>> &stakes, QObject *context)
{
    Promise<Result<std::optional<Stake>, Error>> promise;
    stakes.then(context, [promise](const Result<QList<Stake>, Error> &rows) {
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

Reply<std::optional<Stake>> SupabaseService::fetchStake(const QString &stakeId, const QString &userId)
{
    return firstStake(readStakes(m_client->from(QStringLiteral("stakes"))
                                     .select()
                                     .eq(QStringLiteral("id"), stakeId)
                                     .eq(QStringLiteral("user_id"), userId)
                                     .get(),
                          this),
        this);
}

TableQuery SupabaseService::authorisedStakeRow(
    const QString &stakeId, const QString &userId, qint64 seenAmountCents)
{
    TableQuery query = m_client->from(QStringLiteral("stakes"));
    query.select()
        .eq(QStringLiteral("id"), stakeId)
        .eq(QStringLiteral("user_id"), userId)
        .eq(QStringLiteral("status"), StakeStatus(StakeStatus::Authorized).rawValue())
        .eq(QStringLiteral("amount_cents"), QString::number(seenAmountCents));
    return query;
}

Reply<std::optional<Stake>> SupabaseService::updateStakeStatusIf(
    const QString &stakeId, const QString &userId, qint64 seenAmountCents, StakeStatus status)
{
    return firstStake(readStakes(authorisedStakeRow(stakeId, userId, seenAmountCents)
                                     .update(QJsonObject {{QStringLiteral("status"), status.rawValue()},
                                         {QStringLiteral("resolved_at"), backendTimeText()}}),
                          this),
        this);
}

Reply<std::optional<Stake>> SupabaseService::updateStakeAmountIf(const QString &stakeId,
    const QString &userId, qint64 seenAmountCents, const std::optional<QString> &seenPaymentIntentId,
    qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    TableQuery query = authorisedStakeRow(stakeId, userId, seenAmountCents);
    if (seenPaymentIntentId)
        query.eq(QStringLiteral("payment_intent_id"), *seenPaymentIntentId);
    QJsonObject changes {{QStringLiteral("amount_cents"), double(amountCents)}};
    if (paymentIntentId)
        changes.insert(QStringLiteral("payment_intent_id"), *paymentIntentId);
    return firstStake(readStakes(query.update(changes), this), this);
}

Reply<bool> SupabaseService::deleteStakeIf(
    const QString &stakeId, const QString &userId, qint64 seenAmountCents)
{
    return withRows<bool>(authorisedStakeRow(stakeId, userId, seenAmountCents).remove(), this,
        [](const QJsonArray &rows, const Promise<Result<bool, Error>> &promise) {
            promise.resolve(!rows.isEmpty());
        });
}

Reply<Nothing> SupabaseService::updateStakeAmount(const QString &stakeId, const QString &userId,
    qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    QJsonObject changes {{QStringLiteral("amount_cents"), double(amountCents)}};
    if (paymentIntentId)
        changes.insert(QStringLiteral("payment_intent_id"), *paymentIntentId);
    return nothingOnSuccess(m_client->from(QStringLiteral("stakes"))
                                .eq(QStringLiteral("id"), stakeId)
                                .eq(QStringLiteral("user_id"), userId)
                                .update(changes),
        this);
}

namespace {

// A session_history row of the record's: the start and the status are the
// caller's.
QJsonObject historyRow(const SessionHistoryRecord &record, const QString &userId, const QString &startedAt,
    const QString &status)
{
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

Reply<std::optional<QString>> SupabaseService::insertSessionHistory(
    const SessionHistoryRecord &record, const QString &userId)
{
    const QString table = QStringLiteral("session_history");
    const QJsonObject row = historyRow(record, userId, backendTimeText(), QStringLiteral("active"));
    return withRows<std::optional<QString>>(m_client->from(table).select(QStringLiteral("id")).insert(row),
        this, [table](const QJsonArray &rows, const Promise<Result<std::optional<QString>, Error>> &promise) {
            if (rows.isEmpty()) {
                promise.resolve(std::optional<QString>());
                return;
            }
            if (!rows.first().isObject()) {
                promise.resolve(Error::unreadableRow(table, QStringLiteral("a row is not a JSON object")));
                return;
            }
            ObjectReader reader(rows.first());
            const QString id = reader.string("id");
            if (const auto bad = rowError(table, reader))
                promise.resolve(*bad);
            else
                promise.resolve(std::optional<QString>(id));
        });
}

Reply<Nothing> SupabaseService::updateSessionHistory(
    const QString &id, const QString &userId, const QString &status)
{
    return nothingOnSuccess(m_client->from(QStringLiteral("session_history"))
                                .eq(QStringLiteral("id"), id)
                                .eq(QStringLiteral("user_id"), userId)
                                .update(QJsonObject {{QStringLiteral("ended_at"), backendTimeText()},
                                    {QStringLiteral("status"), status}}),
        this);
}

Reply<Nothing> SupabaseService::insertSessionHistoryIfAbsent(
    const SessionHistoryRecord &record, const QString &userId)
{
    // Its own start: the moment of this insert may be days after it.
    QJsonObject row = historyRow(record, userId, backendTimeText(record.startedAt), record.status);
    if (record.endedAt)
        row.insert(QStringLiteral("ended_at"), backendTimeText(*record.endedAt));
    return nothingOnSuccess(
        m_client->from(QStringLiteral("session_history")).insertIfAbsent(row, QStringLiteral("id")), this);
}

Reply<Nothing> SupabaseService::finishActiveSessionHistory(const QString &id, const QString &userId,
    const QString &status, const QDateTime &startedAt, const QDateTime &endedAt)
{
    // The start goes with the end: the row's own start is the moment of its
    // insert, which a delayed insert puts after the session's end.
    return nothingOnSuccess(
        m_client->from(QStringLiteral("session_history"))
            .eq(QStringLiteral("id"), id)
            .eq(QStringLiteral("user_id"), userId)
            .eq(QStringLiteral("status"), QStringLiteral("active"))
            .update(QJsonObject {{QStringLiteral("started_at"), backendTimeText(startedAt)},
                {QStringLiteral("ended_at"), backendTimeText(endedAt)}, {QStringLiteral("status"), status}}),
        this);
}

Reply<QList<SessionHistoryRecord>> SupabaseService::fetchSessionHistory(const QString &userId)
{
    const QString table = QStringLiteral("session_history");
    return withRows<QList<SessionHistoryRecord>>(m_client->from(table)
                                                     .select()
                                                     .eq(QStringLiteral("user_id"), userId)
                                                     .neq(QStringLiteral("status"), QStringLiteral("active"))
                                                     .order(QStringLiteral("started_at"), false)
                                                     .get(),
        this,
        [table](const QJsonArray &rows, const Promise<Result<QList<SessionHistoryRecord>, Error>> &promise) {
            if (const auto bad = checkObjects(table, rows)) {
                promise.resolve(*bad);
                return;
            }
            QList<SessionHistoryRecord> records;
            for (const QJsonValue &value : rows) {
                ObjectReader reader(value);
                SessionHistoryRecord record;
                record.id = reader.string("id");
                record.userId = reader.string("user_id");
                record.sessionType = reader.string("session_type");
                const QString startedAt = reader.string("started_at");
                const auto endedAt = reader.optionalString("ended_at");
                record.durationMinutes = reader.integer("duration_minutes");
                record.status = reader.string("status");
                record.blocklists = reader.optionalStringList("blocklists").value_or(QStringList());
                record.stakeAmountCents = reader.optionalInteger("stake_amount_cents").value_or(0);
                record.stakeIsTrial = reader.optionalBoolean("stake_is_trial").value_or(false);
                if (const auto bad = rowError(table, reader)) {
                    promise.resolve(*bad);
                    return;
                }
                if (const auto started = parseDate(startedAt)) {
                    record.startedAt = *started;
                } else {
                    Console::warning(QStringLiteral("SupabaseService: WARNING - Failed to parse started_at: ")
                        + startedAt);
                    record.startedAt = Clock::now();
                }
                if (endedAt)
                    record.endedAt = parseDate(*endedAt);
                records.append(record);
            }
            promise.resolve(records);
        });
}

Reply<Nothing> SupabaseService::deleteSessionHistory(const QStringList &ids, const QString &userId)
{
    Promise<Result<Nothing, Error>> promise;
    // One delete at a time, in order; the next goes only after the previous
    // was answered.
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [this, promise, ids, userId, weakNext = std::weak_ptr(next)](qsizetype index) {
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
                if (!result)
                    promise.resolve(Error::backend(result.error()));
                else
                    (*self)(index + 1);
            });
    };
    (*next)(0);
    return promise.future();
}

// --- the payment function ---

QUrl SupabaseService::paymentFunctionUrl() const
{
    return m_client->settings().endpoint(QStringLiteral("/functions/v1/stripe"));
}

BackendClient::Reply<BackendClient::HttpReply> SupabaseService::postToPaymentFunction(const QJsonObject &body)
{
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    auto sendWith = [this, payload](const QString &accessToken) {
        QNetworkRequest request(paymentFunctionUrl());
        // The payment function's time-out (kPaymentTimeoutMs) is the client's
        // own unless a test shortened it.
        request.setTransferTimeout(qMin(kPaymentTimeoutMs, m_client->requestTimeout()));
        request.setRawHeader("Content-Type", "application/json");
        // The payment function takes the key with the "Bearer " prefix.
        request.setRawHeader("apikey", "Bearer " + m_client->settings().publishableKey.toUtf8());
        if (!accessToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        return m_client->send("POST", request, payload);
    };
    if (!m_client->currentSession())
        return sendWith(QString());

    // A stored token may have expired while the computer slept: refresh it
    // first, so a stake resolved after a wake-up still reaches the function.
    Promise<Result<BackendClient::HttpReply, BackendError>> promise;
    m_client->validSession().then(
        this, [promise, sendWith](const Result<AuthSession, BackendError> &session) {
            if (!session) {
                promise.resolve(session.error());
                return;
            }
            sendWith(session.value().accessToken).then([promise](const auto &reply) {
                promise.resolve(reply);
            });
        });
    return promise.future();
}

Reply<SupabaseService::StringMap> SupabaseService::callEdgeFunction(
    const QString &action, const StringMap &params)
{
    QJsonObject body;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        body.insert(it.key(), it.value());
    body.insert(QStringLiteral("action"), action);

    Promise<Result<StringMap, Error>> promise;
    postToPaymentFunction(body).then(
        this, [promise](const Result<BackendClient::HttpReply, BackendError> &result) {
            const auto json = readActionReply(result);
            if (!json) {
                promise.resolve(json.error());
                return;
            }
            if (!json.value().isObject()) {
                promise.resolve(Error::noDataReturned());
                return;
            }
            const QJsonObject object = json.value().object();
            StringMap map;
            for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
                const QJsonValue value = it.value();
                if (value.isString())
                    map.insert(it.key(), value.toString());
                else if (value.isDouble())
                    map.insert(it.key(), numberText(value.toDouble()));
                else if (value.isBool())
                    map.insert(it.key(), value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
            }
            promise.resolve(map);
        });
    return promise.future();
}

Reply<std::optional<QString>> SupabaseService::createPaymentIntent(
    qint64 amountCents, const QString &paymentMethodId)
{
    Promise<Result<std::optional<QString>, Error>> promise;
    callEdgeFunction(QStringLiteral("create-payment-intent"),
        {{QStringLiteral("amount_cents"), QString::number(amountCents)},
            {QStringLiteral("payment_method_id"), paymentMethodId}})
        .then(this, [promise](const Result<StringMap, Error> &reply) {
            if (!reply) {
                promise.resolve(reply.error());
                return;
            }
            const auto found = reply.value().constFind(QStringLiteral("paymentIntentId"));
            promise.resolve(found == reply.value().constEnd() ? std::optional<QString>()
                                                              : std::optional<QString>(*found));
        });
    return promise.future();
}

Reply<Nothing> SupabaseService::settlePaymentIntent(HoldAction action, const QString &paymentIntentId)
{
    Promise<Result<Nothing, Error>> promise;
    callEdgeFunction(holdActionName(action), {{QStringLiteral("payment_intent_id"), paymentIntentId}})
        .then(this, [promise](const Result<StringMap, Error> &reply) {
            if (reply)
                promise.resolve(Nothing());
            else
                promise.resolve(reply.error());
        });
    return promise.future();
}

Reply<std::optional<PaymentMethodInfo>> SupabaseService::getPaymentMethod()
{
    Promise<Result<std::optional<PaymentMethodInfo>, Error>> promise;
    postToPaymentFunction(QJsonObject {{QStringLiteral("action"), QStringLiteral("get-payment-method")}})
        .then(this, [promise](const Result<BackendClient::HttpReply, BackendError> &result) {
            // A refused request is a failure, not "no card on file".
            const auto json = readActionReply(result);
            if (!json) {
                promise.resolve(json.error());
                return;
            }
            const QJsonObject object = json.value().object();
            std::optional<PaymentMethodInfo> info;
            const QJsonValue method = object.value(QLatin1String("paymentMethod"));
            const QJsonValue card = method.toObject().value(QLatin1String("card"));
            if (json.value().isObject() && method.isObject() && card.isObject()) {
                const QJsonObject c = card.toObject();
                const QJsonValue brand = c.value(QLatin1String("brand"));
                const QJsonValue last4 = c.value(QLatin1String("last4"));
                const auto month = wholeNumber(c.value(QLatin1String("exp_month")));
                const auto year = wholeNumber(c.value(QLatin1String("exp_year")));
                const QJsonValue id = method.toObject().value(QLatin1String("id"));
                if (brand.isString() && last4.isString() && month && year && id.isString())
                    info = PaymentMethodInfo {
                        brand.toString(), last4.toString(), *month, *year, id.toString()};
            }
            promise.resolve(info);
        });
    return promise.future();
}

Reply<Nothing> SupabaseService::detachPaymentMethod(const QString &paymentMethodId)
{
    Promise<Result<Nothing, Error>> promise;
    postToPaymentFunction(QJsonObject {{QStringLiteral("action"), QStringLiteral("detach-payment-method")},
                              {QStringLiteral("payment_method_id"), paymentMethodId}})
        .then(this, [promise](const Result<BackendClient::HttpReply, BackendError> &result) {
            if (!result) {
                promise.resolve(Error::backend(result.error()));
                return;
            }
            const BackendClient::HttpReply &reply = result.value();
            const auto json = readJson(reply.body);
            const QJsonValue error
                = json ? json.value().object().value(QLatin1String("error")) : QJsonValue();
            if (error.isString()) {
                promise.resolve(Error::paymentMethod(error.toString()));
                return;
            }
            // An error status is a failed removal whatever its body says:
            // the card must not be shown as removed.
            if (reply.status >= 400) {
                promise.resolve(httpFailure(reply));
                return;
            }
            if (!json) {
                promise.resolve(json.error());
                return;
            }
            promise.resolve(Nothing());
        });
    return promise.future();
}
