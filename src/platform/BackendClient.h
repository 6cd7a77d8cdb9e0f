#pragma once

#include "platform/AuthSession.h"
#include "platform/BackendError.h"
#include "platform/BackendSettings.h"
#include "platform/Future.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <optional>

class AuthSessionStore;
class QNetworkAccessManager;
class QNetworkRequest;
class TableQuery;

// Our client for the hosted backend's public protocol: the auth API
// (/auth/v1/...), the REST database API (/rest/v1/<table>) and raw requests to
// edge functions (/functions/v1/<name>). It keeps one session in the store the
// program supplies, refreshes it before it expires, and reports every change
// of it through authStateChanged().
//
// Lives on the main thread: its requests are answered there, and every
// future it returns is resolved there.
class BackendClient final : public QObject
{
    Q_OBJECT

public:
    enum class AuthEvent
    {
        InitialSession,
        SignedIn,
        SignedOut,
        TokenRefreshed,
        UserUpdated,
    };
    Q_ENUM(AuthEvent)

    enum class SignOutScope
    {
        Global, // every session of the user
        Local, // this session only
        Others, // every other session; this one stays
    };

    template <typename T> using Reply = Future<Result<T, BackendError>>;

    struct HttpReply
    {
        int status = 0;
        QByteArray body;
    };

    // What a sign-up produced: always the user, and a session only when the
    // backend signed the account in at once (no e-mail confirmation needed).
    struct SignUpResult
    {
        AuthUser user;
        std::optional<AuthSession> session;
    };

    // The store keys (beneath the store's own prefix).
    static const QString kSessionKey;
    static const QString kCodeVerifierKey;
    // A session this close to its expiry counts as expired: it is refreshed
    // before it is used, and the automatic refresh renews it by then.
    static constexpr qint64 kExpiryMarginSecs = 60;
    static constexpr int kAutoRefreshTickMs = 15'000;
    static constexpr int kRequestTimeoutMs = 60'000;

    // Reads the stored session at once; the initial-session event follows
    // from the event loop, after an expired stored session was refreshed.
    BackendClient(BackendSettings settings, AuthSessionStore *store, QObject *parent = nullptr);
    ~BackendClient() override;

    const BackendSettings &settings() const { return m_settings; }

    // --- auth ---
    // The session as held now, without refreshing it.
    std::optional<AuthSession> currentSession() const { return m_session; }
    std::optional<AuthUser> currentUser() const;
    // The initial session, once the start-up refresh (if any) is over.
    Future<std::optional<AuthSession>> initialSession() const { return m_initialSession.future(); }
    // The session, refreshed first when it has expired (or is about to).
    // Fails when there is none or it cannot be refreshed.
    Reply<AuthSession> validSession();
    // Renews the session with its refresh token. Single flight: callers that
    // ask while a refresh is under way share it, so a rotated refresh token
    // is never sent twice.
    Reply<AuthSession> refreshSession();
    // The refresh under way, if any. Its answer is stored before it settles:
    // the backend took the stored refresh token as used when it answered.
    std::optional<Reply<AuthSession>> refreshUnderWay() const
    {
        return m_refresh ? std::optional(m_refresh->future()) : std::nullopt;
    }

    Reply<SignUpResult> signUp(const QString &email, const QString &password);
    Reply<AuthSession> signInWithPassword(const QString &email, const QString &password);
    // The provider's sign-in page address for a PKCE sign-in; the code
    // verifier is kept in the store until the code comes back.
    QUrl oauthSignInUrl(const QString &provider, const QUrl &redirectTo);
    // Completes a PKCE sign-in from the callback address ("...?code=...").
    Reply<AuthSession> sessionFromUrl(const QUrl &callback);
    Reply<AuthSession> exchangeCodeForSession(const QString &authCode);
    // Forgets the code verifier of a sign-in that will not complete.
    void discardCodeVerifier();
    // The user as the backend knows it now.
    Reply<AuthUser> fetchUser();
    // Removes the session here at once (store included) and tells the
    // backend to end it. The local removal stands when the backend cannot be
    // reached; the reply then carries that failure.
    Reply<Nothing> signOut(SignOutScope scope = SignOutScope::Global);

    // --- REST ---
    // Defined with TableQuery, which is built on this client: the client
    // itself needs nothing of it.
    TableQuery from(const QString &table);

    // --- transport ---
    // Sends one request as it is (headers included) and answers with the
    // status and body. Fails when no answer came whole (none, or one cut
    // after its head or in its body): NotSent when the request never left,
    // Network when it may have been carried out. A request that changes
    // something (any but GET and HEAD) is never sent again by the stack
    // behind the caller's back; one that still left twice (a removal, which
    // has no body) fails as Network, its answer perhaps the second send's.
    Reply<HttpReply> send(
        const QByteArray &verb, QNetworkRequest request, const QByteArray &body = QByteArray());
    // The bearer token for a request: the session's access token (refreshed
    // first when it has expired), or the publishable key without a session.
    Reply<QString> bearerToken();
    // A request to the project with the apikey and Authorization headers.
    QNetworkRequest request(const QUrl &url, const QString &bearer) const;

    // Tests: the period of the automatic-refresh check.
    void setAutoRefreshTickInterval(int msecs);
    // Tests: how long a request waits for its answer (kRequestTimeoutMs
    // unless set), so an answer held back counts as lost within a test.
    void setRequestTimeout(int msecs) { m_requestTimeoutMs = msecs; }
    int requestTimeout() const { return m_requestTimeoutMs; }

signals:
    void authStateChanged(BackendClient::AuthEvent event, const std::optional<AuthSession> &session);

private:
    void loadInitialSession();
    void checkAutoRefresh();
    Reply<QJsonObject> authRequest(const QByteArray &verb, const QString &path, const QString &query,
        const QJsonObject &body, const QString &bearer);
    Reply<AuthSession> tokenRequest(const QString &grantType, const QJsonObject &body);
    void setSession(const AuthSession &session, std::optional<AuthEvent> event);
    void clearSession(bool notify);
    std::optional<AuthSession> storedSession();
    // The same request once the stored session has been read.
    template <typename T> Reply<T> afterLoad(std::function<Reply<T>()> request)
    {
        Promise<Result<T, BackendError>> promise;
        m_loaded.future().then(this, [promise, request](const Nothing &) {
            request().then([promise](const Result<T, BackendError> &result) { promise.resolve(result); });
        });
        return promise.future();
    }

    const BackendSettings m_settings;
    AuthSessionStore *const m_store;
    QNetworkAccessManager *const m_network;
    QTimer m_autoRefresh;
    int m_requestTimeoutMs = kRequestTimeoutMs;
    std::optional<AuthSession> m_session;
    // Bumped whenever the session is replaced or removed other than by a
    // refresh, so that a refresh answered late cannot bring back a session
    // that was signed out meanwhile.
    quint64 m_generation = 0;
    std::optional<Promise<Result<AuthSession, BackendError>>> m_refresh;
    bool m_initialRefresh = false;
    Promise<std::optional<AuthSession>> m_initialSession;
    Promise<Nothing> m_loaded;
};

Q_DECLARE_METATYPE(std::optional<AuthSession>)
