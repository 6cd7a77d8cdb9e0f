#include "platform/BackendClient.h"

#include "platform/AuthSessionStore.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/SentOnceBody.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <algorithm>
#include <memory>

// Reports never carry tokens, codes, verifiers or passwords.

const QString BackendClient::kSessionKey = QStringLiteral("auth-token");
const QString BackendClient::kCodeVerifierKey = QStringLiteral("auth-token-code-verifier");

namespace {

// The most of a reply's body held unread at a time.
constexpr qint64 kReadChunk = 1 << 20;

// The most of a reply's announced length set aside before it arrives.
constexpr qint64 kLargestAnnounced = qint64(64) << 20;

// Moves what has arrived of reply's body to the end of body. Each time
// a block of megabytes grows, all that came before is copied: the block is
// made as large as the reply's announced length at once, else doubled.
void takeArrived(QNetworkReply &reply, QByteArray &body)
{
    // A reply aborted (timed out) is closed: nothing more to read.
    if (!reply.isOpen())
        return;
    const QByteArray chunk = reply.readAll();
    if (body.capacity() - body.size() < chunk.size()) {
        const qint64 announced
            = std::min(reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(), kLargestAnnounced);
        body.reserve(std::max({announced, body.capacity() * 2, body.size() + chunk.size()}));
    }
    body.append(chunk);
}

// Whether the answer to a request came whole: with its body's announced
// length and no error but the one its own status makes.
bool arrivedWhole(const QNetworkReply &reply, int status, const QByteArray &verb, qint64 received)
{
    switch (reply.error()) {
    case QNetworkReply::NoError:
        break;
    // The errors the stack makes of a whole answer's error status.
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        if (status >= 400)
            break;
        return false;
    default:
        return false;
    }
    // The length announced is that of the body as sent: a compressed one
    // arrives longer, unpacked.
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
    const bool bodyless = verb == "HEAD" || status == 204 || status == 304 || status < 200;
    return bodyless || !announced.isValid() || !(encoding.isEmpty() || encoding == "identity")
        || received >= announced.toLongLong();
}

qint64 nowSecs()
{
    return Clock::nowMSecsSinceEpoch() / 1000;
}

template <typename T> BackendClient::Reply<T> failed(BackendError error)
{
    return BackendClient::Reply<T>::ready(Result<T, BackendError>(std::move(error)));
}

BackendError sessionMissing()
{
    return BackendError(BackendError::Kind::SessionMissing, QStringLiteral("Auth session missing!"));
}

QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// A fresh PKCE code verifier: 64 characters of the unreserved alphabet.
QByteArray newCodeVerifier()
{
    QByteArray random(48, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    return base64Url(random);
}

// The auth API refuses a refresh token that is no longer good (revoked,
// reused, user gone) with a 4xx: the session is over. A timeout (408), a rate
// limit (429), a 5xx or no network at all leaves it in place to be tried again.
bool sessionIsDead(const BackendError &error)
{
    const int status = error.httpStatus();
    return error.kind() == BackendError::Kind::Http && status >= 400 && status < 500 && status != 408
        && status != 429;
}

} // namespace

BackendClient::BackendClient(BackendSettings settings, AuthSessionStore *store, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_store(store)
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<std::optional<AuthSession>>();
    m_autoRefresh.setInterval(kAutoRefreshTickMs);
    connect(&m_autoRefresh, &QTimer::timeout, this, &BackendClient::checkAutoRefresh);
    m_autoRefresh.start();
    // The store may need time (a credential store behind an unlock prompt):
    // requests that need the session wait for it instead of the event loop.
    const QPointer<BackendClient> self(this);
    m_store->load({kSessionKey, kCodeVerifierKey}, [self] {
        if (!self)
            return;
        self->m_session = self->storedSession();
        self->m_loaded.resolve(Nothing());
        QMetaObject::invokeMethod(self, &BackendClient::loadInitialSession, Qt::QueuedConnection);
    });
}

BackendClient::~BackendClient() = default;

std::optional<AuthUser> BackendClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

std::optional<AuthSession> BackendClient::storedSession()
{
    const auto bytes = m_store->retrieve(kSessionKey);
    if (!bytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    const auto session = AuthSession::fromStored(document.object(), nowSecs());
    if (!session) {
        Console::warning(QStringLiteral("BackendClient: the stored session is unreadable; dropped it"));
        m_store->remove(kSessionKey);
    }
    return session;
}

void BackendClient::loadInitialSession()
{
    if (m_session && m_session->needsRefresh(kExpiryMarginSecs, nowSecs())) {
        m_initialRefresh = true;
        refreshSession().then(this, [this](const Result<AuthSession, BackendError> &result) {
            m_initialRefresh = false;
            const std::optional<AuthSession> session = result ? std::optional(result.value()) : std::nullopt;
            m_initialSession.resolve(session);
            emit authStateChanged(AuthEvent::InitialSession, session);
        });
        return;
    }
    m_initialSession.resolve(m_session);
    emit authStateChanged(AuthEvent::InitialSession, m_session);
}

void BackendClient::setAutoRefreshTickInterval(int msecs)
{
    m_autoRefresh.setInterval(msecs);
}

void BackendClient::checkAutoRefresh()
{
    if (m_session && !m_refresh && m_session->needsRefresh(kExpiryMarginSecs, nowSecs()))
        refreshSession();
}

void BackendClient::setSession(const AuthSession &session, std::optional<AuthEvent> event)
{
    m_session = session;
    m_store->store(kSessionKey, QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact));
    if (event)
        emit authStateChanged(*event, m_session);
}

void BackendClient::clearSession(bool notify)
{
    ++m_generation;
    m_session.reset();
    m_store->remove(kSessionKey);
    m_store->remove(kCodeVerifierKey);
    if (notify)
        emit authStateChanged(AuthEvent::SignedOut, std::nullopt);
}

BackendClient::Reply<AuthSession> BackendClient::validSession()
{
    if (!m_loaded.isResolved())
        return afterLoad<AuthSession>([this] { return validSession(); });
    if (!m_session)
        return failed<AuthSession>(sessionMissing());
    if (!m_session->needsRefresh(kExpiryMarginSecs, nowSecs()))
        return Reply<AuthSession>::ready(*m_session);
    return refreshSession();
}

BackendClient::Reply<AuthSession> BackendClient::refreshSession()
{
    if (m_refresh)
        return m_refresh->future();
    if (!m_session)
        return failed<AuthSession>(sessionMissing());

    m_refresh.emplace();
    const auto promise = *m_refresh;
    const quint64 generation = m_generation;
    Console::debug(QStringLiteral("BackendClient: refreshing the session"));
    tokenRequest(QStringLiteral("refresh_token"),
        QJsonObject {{QStringLiteral("refresh_token"), m_session->refreshToken}})
        .then(this, [this, promise, generation](const Result<AuthSession, BackendError> &result) {
            m_refresh.reset();
            if (generation != m_generation) {
                // Signed out or in again meanwhile: this answer is stale.
                promise.resolve(sessionMissing());
                return;
            }
            if (result) {
                setSession(result.value(),
                    m_initialRefresh ? std::nullopt : std::optional(AuthEvent::TokenRefreshed));
            } else if (sessionIsDead(result.error())) {
                Console::warning(
                    QStringLiteral("BackendClient: the session could not be refreshed and is over: ")
                    + result.error().description());
                clearSession(true);
            }
            promise.resolve(result);
        });
    return promise.future();
}

BackendClient::Reply<BackendClient::SignUpResult> BackendClient::signUp(
    const QString &email, const QString &password)
{
    Promise<Result<SignUpResult, BackendError>> promise;
    authRequest("POST", QStringLiteral("/auth/v1/signup"), QString(),
        QJsonObject {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}},
        m_settings.publishableKey)
        .then(this, [this, promise](const Result<QJsonObject, BackendError> &result) {
            if (!result) {
                promise.resolve(result.error());
                return;
            }
            const QJsonObject &object = result.value();
            // With auto-confirm the answer is a session; with confirmation
            // required it is the bare user.
            if (object.contains(QLatin1String("access_token"))) {
                const auto session = AuthSession::fromTokenReply(object, nowSecs());
                if (!session) {
                    promise.resolve(BackendError(BackendError::Kind::InvalidResponse,
                        QStringLiteral("The sign-up answer holds no readable session.")));
                    return;
                }
                ++m_generation;
                setSession(*session, AuthEvent::SignedIn);
                promise.resolve(SignUpResult {session->user, session});
                return;
            }
            const QJsonValue nested = object.value(QLatin1String("user"));
            const auto user = AuthUser::fromJson(nested.isObject() ? nested.toObject() : object);
            if (!user) {
                promise.resolve(BackendError(BackendError::Kind::InvalidResponse,
                    QStringLiteral("The sign-up answer holds no user.")));
                return;
            }
            promise.resolve(SignUpResult {*user, std::nullopt});
        });
    return promise.future();
}

BackendClient::Reply<AuthSession> BackendClient::signInWithPassword(
    const QString &email, const QString &password)
{
    Promise<Result<AuthSession, BackendError>> promise;
    tokenRequest(QStringLiteral("password"),
        QJsonObject {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}})
        .then(this, [this, promise](const Result<AuthSession, BackendError> &result) {
            if (result) {
                ++m_generation;
                setSession(result.value(), AuthEvent::SignedIn);
            }
            promise.resolve(result);
        });
    return promise.future();
}

QUrl BackendClient::oauthSignInUrl(const QString &provider, const QUrl &redirectTo)
{
    const QByteArray verifier = newCodeVerifier();
    m_store->store(kCodeVerifierKey, verifier);
    const QByteArray challenge = base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));

    QUrl url = m_settings.endpoint(QStringLiteral("/auth/v1/authorize"));
    QByteArray query = "provider=" + provider.toUtf8().toPercentEncoding();
    query += "&redirect_to=" + redirectTo.toString(QUrl::FullyEncoded).toUtf8().toPercentEncoding();
    query += "&code_challenge=" + challenge;
    query += "&code_challenge_method=s256";
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

BackendClient::Reply<AuthSession> BackendClient::sessionFromUrl(const QUrl &callback)
{
    // The auth API puts its answer in the query; an error may also come in
    // the fragment.
    const QUrlQuery query(callback.query());
    const QUrlQuery fragment(callback.fragment());
    for (const QUrlQuery *part : {&query, &fragment}) {
        const QString error = part->queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        if (!error.isEmpty()) {
            // The sign-in is over: its verifier will never be used.
            m_store->remove(kCodeVerifierKey);
            QString description
                = part->queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
            description.replace(QLatin1Char('+'), QLatin1Char(' '));
            return failed<AuthSession>(
                BackendError(BackendError::Kind::InvalidCallback, description.isEmpty() ? error : description,
                    0, part->queryItemValue(QStringLiteral("error_code"), QUrl::FullyDecoded)));
        }
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty())
        return failed<AuthSession>(BackendError(BackendError::Kind::InvalidCallback,
            QStringLiteral("The callback address carries no sign-in code.")));
    return exchangeCodeForSession(code);
}

BackendClient::Reply<AuthSession> BackendClient::exchangeCodeForSession(const QString &authCode)
{
    const auto verifier = m_store->retrieve(kCodeVerifierKey);
    if (!verifier || verifier->isEmpty())
        return failed<AuthSession>(BackendError(BackendError::Kind::InvalidCallback,
            QStringLiteral("No sign-in is under way: the code verifier is missing.")));
    Promise<Result<AuthSession, BackendError>> promise;
    tokenRequest(QStringLiteral("pkce"),
        QJsonObject {{QStringLiteral("auth_code"), authCode},
            {QStringLiteral("code_verifier"), QString::fromLatin1(*verifier)}})
        .then(this, [this, promise](const Result<AuthSession, BackendError> &result) {
            m_store->remove(kCodeVerifierKey);
            if (result) {
                ++m_generation;
                setSession(result.value(), AuthEvent::SignedIn);
            }
            promise.resolve(result);
        });
    return promise.future();
}

void BackendClient::discardCodeVerifier()
{
    m_store->remove(kCodeVerifierKey);
}

BackendClient::Reply<AuthUser> BackendClient::fetchUser()
{
    Promise<Result<AuthUser, BackendError>> promise;
    validSession().then(this, [this, promise](const Result<AuthSession, BackendError> &session) {
        if (!session) {
            promise.resolve(session.error());
            return;
        }
        authRequest(
            "GET", QStringLiteral("/auth/v1/user"), QString(), QJsonObject(), session.value().accessToken)
            .then(this, [promise](const Result<QJsonObject, BackendError> &result) {
                if (!result) {
                    promise.resolve(result.error());
                    return;
                }
                const auto user = AuthUser::fromJson(result.value());
                if (!user)
                    promise.resolve(BackendError(BackendError::Kind::InvalidResponse,
                        QStringLiteral("The user answer holds no user.")));
                else
                    promise.resolve(*user);
            });
    });
    return promise.future();
}

BackendClient::Reply<Nothing> BackendClient::signOut(SignOutScope scope)
{
    if (!m_session) {
        if (scope != SignOutScope::Others)
            clearSession(true);
        return Reply<Nothing>::ready(Nothing());
    }
    const QString accessToken = m_session->accessToken;
    QString scopeText = QStringLiteral("global");
    if (scope == SignOutScope::Local)
        scopeText = QStringLiteral("local");
    else if (scope == SignOutScope::Others)
        scopeText = QStringLiteral("others");
    // The local session goes first: when the backend cannot be reached (or
    // the program ends before it answers) the next launch must not sign the
    // user back in.
    if (scope != SignOutScope::Others)
        clearSession(true);

    Promise<Result<Nothing, BackendError>> promise;
    authRequest("POST", QStringLiteral("/auth/v1/logout"), QStringLiteral("scope=") + scopeText,
        QJsonObject(), accessToken)
        .then(this, [promise](const Result<QJsonObject, BackendError> &result) {
            // 401, 403 and 404 mean the session is gone on the backend already.
            if (!result
                && !(result.error().kind() == BackendError::Kind::Http
                    && (result.error().httpStatus() == 401 || result.error().httpStatus() == 403
                        || result.error().httpStatus() == 404))) {
                promise.resolve(result.error());
                return;
            }
            promise.resolve(Nothing());
        });
    return promise.future();
}

QNetworkRequest BackendClient::request(const QUrl &url, const QString &bearer) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("apikey", m_settings.publishableKey.toUtf8());
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    return request;
}

BackendClient::Reply<QString> BackendClient::bearerToken()
{
    if (!m_loaded.isResolved())
        return afterLoad<QString>([this] { return bearerToken(); });
    if (!m_session)
        return Reply<QString>::ready(m_settings.publishableKey);
    Promise<Result<QString, BackendError>> promise;
    validSession().then([promise](const Result<AuthSession, BackendError> &result) {
        if (result)
            promise.resolve(result.value().accessToken);
        else
            promise.resolve(result.error());
    });
    return promise.future();
}

BackendClient::Reply<BackendClient::HttpReply> BackendClient::send(
    const QByteArray &verb, QNetworkRequest request, const QByteArray &body)
{
    if (request.transferTimeout() == 0)
        request.setTransferTimeout(m_requestTimeoutMs);
    const bool idempotent = verb == "GET" || verb == "HEAD";
    QNetworkReply *reply = nullptr;
    if (body.isEmpty() && (idempotent || verb == "DELETE")) {
        reply = m_network->sendCustomRequest(request, verb);
    } else {
        // A write's body is read out once: the stack cannot send it again
        // by itself (see SentOnceBody).
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        auto *device = new SentOnceBody(body);
        reply = m_network->sendCustomRequest(request, verb, device);
        device->setParent(reply);
    }
    Promise<Result<HttpReply, BackendError>> promise;
    // How many times the request was written out: one that never left was
    // not carried out, and may be sent again as new; one that left and got
    // no answer may have been. The stack may send a request again by itself
    // (over HTTP/1.1, when a connection closed before any byte of the
    // answer came): the answer then is the last send's.
    auto sends = std::make_shared<int>(0);
    connect(reply, &QNetworkReply::requestSent, this, [sends] { ++*sends; });
    // The body is taken as it arrives, at most a mebibyte at a time: read
    // whole at the end, a reply of many megabytes would be copied in one go
    // on the main thread.
    reply->setReadBufferSize(kReadChunk);
    auto received = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, this, [reply, received] { takeArrived(*reply, *received); });
    connect(reply, &QNetworkReply::finished, this, [reply, promise, sends, received, verb, idempotent] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            QString message = reply->errorString();
            if (reply->error() == QNetworkReply::OperationCanceledError)
                message = QStringLiteral("The request timed out.");
            else if (reply->error() == QNetworkReply::ContentReSendError)
                message = QStringLiteral("The connection closed before an answer came.");
            promise.resolve(BackendError(
                *sends > 0 ? BackendError::Kind::Network : BackendError::Kind::NotSent, message));
            return;
        }
        takeArrived(*reply, *received);
        // An answer cut short (the connection closed or timed out after its
        // head) says nothing sure of what was done.
        if (!arrivedWhole(*reply, status.toInt(), verb, received->size())) {
            const QString message = reply->error() == QNetworkReply::OperationCanceledError
                ? QStringLiteral("The request timed out before its answer was whole.")
                : QStringLiteral("The answer was cut short: ") + reply->errorString();
            promise.resolve(BackendError(BackendError::Kind::Network, message));
            return;
        }
        // A change sent more than once may have been carried out by an
        // earlier send, and the answer be the later one's.
        if (*sends > 1 && !idempotent) {
            promise.resolve(BackendError(BackendError::Kind::Network,
                QStringLiteral("The request was sent %1 times; its answer may not be the first "
                               "send's.")
                    .arg(*sends)));
            return;
        }
        promise.resolve(HttpReply {status.toInt(), std::move(*received)});
    });
    return promise.future();
}

BackendClient::Reply<QJsonObject> BackendClient::authRequest(const QByteArray &verb, const QString &path,
    const QString &query, const QJsonObject &body, const QString &bearer)
{
    QUrl url = m_settings.endpoint(path);
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    const QByteArray payload
        = verb == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    Promise<Result<QJsonObject, BackendError>> promise;
    send(verb, request(url, bearer), payload)
        .then(this, [promise](const Result<HttpReply, BackendError> &result) {
            if (!result) {
                promise.resolve(result.error());
                return;
            }
            const HttpReply &reply = result.value();
            if (reply.status >= 400) {
                promise.resolve(BackendError::fromHttpReply(reply.status, reply.body));
                return;
            }
            if (reply.body.trimmed().isEmpty()) {
                promise.resolve(QJsonObject());
                return;
            }
            const QJsonDocument document = QJsonDocument::fromJson(reply.body);
            if (!document.isObject()) {
                promise.resolve(BackendError(BackendError::Kind::InvalidResponse,
                    QStringLiteral("The auth API answered with something other than a JSON object."),
                    reply.status));
                return;
            }
            promise.resolve(document.object());
        });
    return promise.future();
}

BackendClient::Reply<AuthSession> BackendClient::tokenRequest(
    const QString &grantType, const QJsonObject &body)
{
    Promise<Result<AuthSession, BackendError>> promise;
    authRequest("POST", QStringLiteral("/auth/v1/token"), QStringLiteral("grant_type=") + grantType, body,
        m_settings.publishableKey)
        .then(this, [promise](const Result<QJsonObject, BackendError> &result) {
            if (!result) {
                promise.resolve(result.error());
                return;
            }
            const auto session = AuthSession::fromTokenReply(result.value(), nowSecs());
            if (!session)
                promise.resolve(BackendError(BackendError::Kind::InvalidResponse,
                    QStringLiteral("The token answer holds no readable session.")));
            else
                promise.resolve(*session);
        });
    return promise.future();
}
