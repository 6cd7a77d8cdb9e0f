/*
 * Wraps the backend client for the account flows, and reads and writes the backend's time stamps.
 * Sign-in and sign-up chain the client's futures into a promise of the service's own reply,
 * turning each BackendError into a SupabaseServiceError. parseDate tries four anchored patterns in
 * turn and returns the moment in UTC. parseMicros adds back the sub-millisecond digits that a
 * QDateTime cannot keep. The service owns both the session store and the client that reads it, so
 * the client must be destroyed first.
 */
#include "services/SupabaseService.h"

#include "model/Id.h"
#include "model/JsonCodec.h"
#include "platform/AuthSessionStore.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/TableQuery.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseRows.h"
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

// --- parseDate ---

std::optional<QDateTime> dateFrom(
    const QRegularExpressionMatch &match, const QString &fraction, int offsetSeconds)
{
    // In every pattern, captures 1 to 3 are year, month and day, and 4 to 6 are hour, minute and
    // second; an impossible value such as month 13 gives an invalid QDate or QTime, which is
    // rejected below.
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    int msecs = 0;
    if (!fraction.isEmpty())
        msecs = (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), msecs);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The wall time is read at the written offset and then shifted to UTC, so results written with
    // different offsets compare directly.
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
    // Both offset forms reduce to four digits: "+05:30" becomes "0530", which is 5 hours and 30
    // minutes or 19800 seconds; "-0100" becomes "0100", and the sign then makes it -3600.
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
    // With a fraction group the offset is capture 8; without one it is capture 7.
    const QString fraction = hasFraction ? match.captured(7) : QString();
    const auto offset = offsetFrom(match.captured(hasFraction ? 8 : 7));
    if (!offset)
        return std::nullopt;
    return dateFrom(match, fraction, *offset);
}

} // namespace

// ---------------------------------------------------------------------------

SupabaseService::SupabaseService(
    const BackendSettings &settings, std::unique_ptr<AuthSessionStore> store, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_client(new BackendClient(settings, m_store.get(), this))
{ }

// Members are destroyed before the QObject base deletes its children, so if the parent were left
// to delete the client, it would outlive m_store.
SupabaseService::~SupabaseService()
{
    // The client uses the store until it goes.
    delete m_client;
}

// --- accounts ---

SupabaseService::Reply<Nothing> SupabaseService::signInWithGoogle()
{
    // Without an opener the reply fails at once as Cancelled, before any sign-in address is built.
    if (!m_webAuthOpener)
        return SupabaseRows::failed<Nothing>(SupabaseServiceError::backend(BackendError(
            BackendError::Kind::Cancelled, QStringLiteral("The sign-in page cannot be shown here."))));
    const QUrl page = m_client->oauthSignInUrl(QStringLiteral("google"), QUrl(kGoogleRedirect));
    Promise<Result<Nothing, SupabaseServiceError>> promise;
    // The scheme given is that of kGoogleRedirect, so the opener answers with the redirect that
    // the sign-in page ends on.
    m_webAuthOpener(page, QStringLiteral("tessarwind"))
        .then(this, [this, promise](const Result<QUrl, BackendError> &callback) {
            if (!callback) {
                // A cancelled or failed page leaves the client's PKCE verifier unused, so it is
                // dropped here.
                m_client->discardCodeVerifier();
                promise.resolve(SupabaseServiceError::backend(callback.error()));
                return;
            }
            // The promise is copied into both lambdas, so it lives until this second step; each
            // path resolves it exactly once.
            m_client->sessionFromUrl(callback.value())
                .then(this, [promise](const Result<AuthSession, BackendError> &session) {
                    if (session)
                        promise.resolve(Nothing());
                    else
                        promise.resolve(SupabaseServiceError::backend(session.error()));
                });
        });
    return promise.future();
}

SupabaseService::Reply<BackendClient::SignUpResult> SupabaseService::signUp(
    const QString &email, const QString &password)
{
    Promise<Result<BackendClient::SignUpResult, SupabaseServiceError>> promise;
    m_client->signUp(email, password).then(this, [promise](const auto &result) {
        if (result)
            promise.resolve(result.value());
        else
            promise.resolve(SupabaseServiceError::backend(result.error()));
    });
    return promise.future();
}

std::optional<QDateTime> SupabaseService::parseDate(const QString &text)
{
    // Compiled once per thread: compiling them at each call cost a history
    // of thousands of rows most of a second on the main thread, and one per
    // thread keeps the call free of state shared between threads.
    static thread_local const QRegularExpression withFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{1,9})(Z|[+-]\d{2}:\d{2})$)"));
    static thread_local const QRegularExpression withoutFraction(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:\d{2})$)"));
    static thread_local const QRegularExpression spaced(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})([+-]\d{4})$)"));
    static thread_local const QRegularExpression spacedMicros(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6})([+-]\d{4})$)"));

    // The first pattern that matches wins. The patterns are anchored and differ in separator,
    // fraction and offset form, so a text matches at most one. The spaced forms take only a
    // four-digit offset, never "Z", and spacedMicros needs exactly six fraction digits.
    if (auto date = readDate(withFraction, text, true))
        return date;
    if (auto date = readDate(withoutFraction, text, false))
        return date;
    if (auto date = readDate(spaced, text, false))
        return date;
    return readDate(spacedMicros, text, true);
}

std::optional<qint64> SupabaseService::parseMicros(const QString &text)
{
    const std::optional<QDateTime> moment = parseDate(text);
    if (!moment)
        return std::nullopt;
    // The fraction of the second as written, to the microsecond the
    // database keeps.
    static thread_local const QRegularExpression fraction(QStringLiteral(R"(:\d{2}\.(\d{1,9}))"));
    // The pattern needs ":ss." so it finds only the seconds' fraction; an offset such as "+01:00"
    // has no dot after it and never matches.
    const QRegularExpressionMatch match = fraction.match(text);
    // ".5" gives "500000", and nine digits are cut to six, so "123456789" gives 123456.
    const qint64 micros
        = match.hasMatch() ? match.captured(1).leftJustified(6, QLatin1Char('0')).left(6).toLongLong() : 0;
    // toSecsSinceEpoch drops the milliseconds that parseDate kept, so they are not counted twice
    // alongside the microseconds read from the text.
    return moment->toSecsSinceEpoch() * 1'000'000 + micros;
}

QString SupabaseService::backendTimeText()
{
    // Whole seconds only; the text matches the withoutFraction pattern, so parseDate reads it
    // back.
    return Clock::now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

QString SupabaseService::backendTimeText(const QDateTime &moment)
{
    // Milliseconds are kept, matching the withFraction pattern, so parseDate returns the same
    // moment to the millisecond.
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}
