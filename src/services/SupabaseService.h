#pragma once

#include "model/Blocklists.h"
#include "model/HoldAction.h"
#include "model/SessionHistoryRecord.h"
#include "model/Stake.h"
#include "model/UserProfile.h"
#include "platform/BackendClient.h"
#include "platform/Future.h"
#include "platform/Result.h"
#include "services/PaymentMethodInfo.h"
#include "services/SupabaseServiceError.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class TableQuery;

class AuthSessionStore;

// The one backend service: it owns the backend client (auth, tables) and
// speaks to the payment function. Every operation is asynchronous and
// answers on the main thread with a value or a SupabaseServiceError.
class SupabaseService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SupabaseService)

public:
    template <typename T> using Reply = Future<Result<T, SupabaseServiceError>>;
    using StringMap = QMap<QString, QString>;

    // Trial credits and stakes are held under this platform.
    static const QString kPlatform;
    static constexpr qint64 kStartingCreditsCents = 500;
    static const QString kGoogleRedirect; // "tessarwind://auth/callback"
    static constexpr int kPaymentTimeoutMs = 60'000;

    // Opens the provider's sign-in page for the user and answers with the
    // address the page finally sent the browser to (scheme callbackScheme),
    // or a Cancelled error when the user gave up.
    using WebAuthOpener
        = std::function<BackendClient::Reply<QUrl>(const QUrl &page, const QString &callbackScheme)>;

    SupabaseService(
        const BackendSettings &settings, std::unique_ptr<AuthSessionStore> store, QObject *parent = nullptr);
    ~SupabaseService() override;

    BackendClient &client() { return *m_client; }
    void setWebAuthOpener(WebAuthOpener opener) { m_webAuthOpener = std::move(opener); }

    // --- accounts ---
    // A Google sign-in through the browser with PKCE. The new session
    // arrives through the client's auth events; the reply only says whether
    // it worked.
    Reply<Nothing> signInWithGoogle();
    // Creates an account. The answer says whether the backend signed it in
    // at once (a session) or wants the address confirmed first (none).
    Reply<BackendClient::SignUpResult> signUp(const QString &email, const QString &password);

    // A backend time stamp: RFC 3339 with or without fractional seconds, or
    // "yyyy-MM-dd HH:mm:ss[.SSSSSS]±hhmm". Nothing for anything else.
    static std::optional<QDateTime> parseDate(const QString &text);
    // The same time stamp in microseconds since the epoch, as the database
    // keeps it (a QDateTime keeps milliseconds only).
    static std::optional<qint64> parseMicros(const QString &text);
    // Now, as the backend gets it: UTC, "2025-03-01T14:05:09Z".
    static QString backendTimeText();
    // A given moment as the backend gets it, to the millisecond.
    static QString backendTimeText(const QDateTime &moment);

    // --- user_profiles, platform_credits, blocklists ---
    Reply<UserProfile> fetchOrCreateUserProfile(const QString &userId);
    Reply<qint64> fetchOrCreatePlatformCredits(const QString &userId, const QString &platform);
    // Writes an absolute balance; no row for the user changes nothing.
    Reply<Nothing> updateTrialCredits(const QString &userId, qint64 cents, const QString &platform);
    // Writes toCents only while the balance is still fromCents: answers
    // whether it was written (false: another change came first).
    Reply<bool> compareAndSetTrialCredits(
        const QString &userId, qint64 fromCents, qint64 toCents, const QString &platform);
    Reply<Blocklists> fetchBlocklists(const QString &userId);
    Reply<Nothing> upsertBlocklist(const QString &userId, const QString &name, const QStringList &sites);
    Reply<Nothing> deleteBlocklist(const QString &userId, const QString &name);

    // --- stakes, session_history ---
    Reply<QList<Stake>> fetchActiveStakes(const QString &userId);
    Reply<QList<Stake>> fetchResolvedStakes(const QString &userId);
    // The same reply as it came, to be read with decodeStakes() where it
    // does not hold the main thread.
    Reply<BackendClient::HttpReply> fetchResolvedStakesReply(const QString &userId);
    // The stakes of a stakes reply, or why it cannot be read: one row that
    // cannot be read fails it all. Callable from any thread.
    static Result<QList<Stake>, SupabaseServiceError> decodeStakes(const BackendClient::HttpReply &reply);
    // One stakes row as a Stake; fails when a required column is missing.
    static Result<Stake, SupabaseServiceError> stake(const QJsonObject &row);
    // Inserts an "authorized" stake with the id given and answers with the
    // new row's id. An id already taken fails with a unique violation
    // (SupabaseServiceError::isUniqueViolation): a resent insert that meets
    // it was made by its first send.
    Reply<QString> createStake(const QString &stakeId, const QString &userId,
        const std::optional<QString> &paymentIntentId, qint64 amountCents, bool isTrial);
    // The same with an id made here.
    Reply<QString> createStake(const QString &userId, const std::optional<QString> &paymentIntentId,
        qint64 amountCents, bool isTrial);
    // A new stakes row id, in the text form the database gives uuids.
    static QString newStakeRowId();
    Reply<Nothing> updateStakeStatus(const QString &stakeId, const QString &userId, const QString &status);
    Reply<Nothing> updateStakeStatus(const QString &stakeId, const QString &userId, StakeStatus status)
    {
        return updateStakeStatus(stakeId, userId, status.rawValue());
    }
    // The user's stakes row with this id, or nothing when there is none.
    Reply<std::optional<Stake>> fetchStake(const QString &stakeId, const QString &userId);
    // Without a payment intent id the row keeps its own.
    Reply<Nothing> updateStakeAmount(const QString &stakeId, const QString &userId, qint64 amountCents,
        const std::optional<QString> &paymentIntentId);
    // The writes that decide a stake's fate: each changes the row only while
    // it is still authorised with the amount (and, when given, the hold) this
    // device last saw, and answers with the row as written, or nothing when
    // the row had moved on (another device, or none).
    // A status write names its resolved_at, so the row, found settled later,
    // tells whose write it was.
    Reply<std::optional<Stake>> updateStakeStatusIf(const QString &stakeId, const QString &userId,
        qint64 seenAmountCents, const std::optional<QString> &seenPaymentIntentId, StakeStatus status,
        const QString &resolvedAt);
    Reply<std::optional<Stake>> updateStakeStatusIf(
        const QString &stakeId, const QString &userId, qint64 seenAmountCents, StakeStatus status)
    {
        return updateStakeStatusIf(stakeId, userId, seenAmountCents, std::nullopt, status, backendTimeText());
    }
    // Without a new payment intent id the row keeps its own.
    Reply<std::optional<Stake>> updateStakeAmountIf(const QString &stakeId, const QString &userId,
        qint64 seenAmountCents, const std::optional<QString> &seenPaymentIntentId, qint64 amountCents,
        const std::optional<QString> &paymentIntentId);
    // Answers with the new row's id, or nothing when no row came back.
    Reply<std::optional<QString>> insertSessionHistory(
        const SessionHistoryRecord &record, const QString &userId);
    Reply<Nothing> updateSessionHistory(const QString &id, const QString &userId, const QString &status);
    // The row's stake amount, after its session's stake was edited.
    Reply<Nothing> updateSessionHistoryStake(const QString &id, const QString &userId, qint64 amountCents);
    // Repairs of rows whose write was cut short (the synchronisation sends
    // them). The record as the local history holds it, with its own start,
    // end and status, unless a row with its id is there already:
    Reply<Nothing> insertSessionHistoryIfAbsent(const SessionHistoryRecord &record, const QString &userId);
    // and the end of a row that still says "active", with the record's own
    // start and end; a finished row stays as it is.
    Reply<Nothing> finishActiveSessionHistory(const QString &id, const QString &userId, const QString &status,
        const QDateTime &startedAt, const QDateTime &endedAt);
    // The user's finished history, newest first.
    Reply<QList<SessionHistoryRecord>> fetchSessionHistory(const QString &userId);
    // The same reply as it came, to be read with decodeSessionHistory() where
    // a long history does not hold the main thread.
    Reply<BackendClient::HttpReply> fetchSessionHistoryReply(const QString &userId);
    // The records of a fetchSessionHistoryReply() answer, or why it cannot be
    // read: one row that cannot be read fails it all. Callable from any thread.
    static Result<QList<SessionHistoryRecord>, SupabaseServiceError> decodeSessionHistory(
        const BackendClient::HttpReply &reply);
    // One delete after another; the first failure ends it.
    Reply<Nothing> deleteSessionHistory(const QStringList &ids, const QString &userId);

    // --- the payment function ---
    QUrl paymentFunctionUrl() const;
    Reply<StringMap> callEdgeFunction(const QString &action, const StringMap &params);
    // A hold of amountCents on the card: the payment intent's id, or nothing
    // when the answer names none.
    Reply<std::optional<QString>> createPaymentIntent(qint64 amountCents, const QString &paymentMethodId);
    // Releases or charges a hold.
    Reply<Nothing> settlePaymentIntent(HoldAction action, const QString &paymentIntentId);
    // The saved card, or nothing when there is no usable one. A request that
    // fails (no answer, an error status, an "error" text) is a failure, never
    // "no card".
    Reply<std::optional<PaymentMethodInfo>> getPaymentMethod();
    // Fails on no answer, an error status, unreadable JSON, or the
    // function's "error" text; anything else is success.
    Reply<Nothing> detachPaymentMethod(const QString &paymentMethodId);
    // The payment function's request as it goes out, for the card set-up
    // page too: POST, 60-second time-out, the apikey header, and the session's
    // access token (refreshed first when it has expired) when signed in.
    BackendClient::Reply<BackendClient::HttpReply> postToPaymentFunction(const QJsonObject &body);

private:
    // The user's row with this id, while authorised with the amount (and,
    // when given, the hold) last seen.
    TableQuery authorisedStakeRow(const QString &stakeId, const QString &userId, qint64 seenAmountCents,
        const std::optional<QString> &seenPaymentIntentId);

    std::unique_ptr<AuthSessionStore> m_store;
    BackendClient *m_client;
    WebAuthOpener m_webAuthOpener;
};
