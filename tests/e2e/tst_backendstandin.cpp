// The backend stand-in over HTTP: auth flows, REST filters, writes and row
// ownership, the payment function and its set-up page, and the test-only
// routes (request log, fault injection, service key).

#include "support/BackendStandin.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

#include <memory>

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

QString enc(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Base64url without trailing '=' is the encoding of JWT segments and of S256 PKCE challenges. It
// is used to forge token headers and signatures and to derive the challenge from the verifier.
QString b64url(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Gives an empty string when the session has no access_token, for example when the answer was an
// error.
QString tokenOf(const QJsonValue &session)
{
    return session[QStringLiteral("access_token")].toString();
}

QString userOf(const QJsonValue &session)
{
    return session[QStringLiteral("user")][QStringLiteral("id")].toString().toUpper();
}

QStringList field(const QJsonValue &rows, const QString &key)
{
    QStringList out;
    for (const QJsonValue &r : rows.toArray()) {
        const QJsonValue v = r[key];
        out.append(v.isNull()  ? QStringLiteral("null")
                : v.isDouble() ? QString::number(v.toInteger())
                               : v.toString());
    }
    return out;
}

} // namespace

class TestBackendStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void apiKeyIsChecked_data();
    void apiKeyIsChecked();
    void signUpSignInAndUser();
    void refreshTokensRotateAndReuseEndsTheSession();
    void refreshTokenReuseIntervalIsAnOption();
    void signOutScopes();
    void confirmationRequiredSignUp();
    void expiredAndForgedTokens_data();
    void expiredAndForgedTokens();
    void googleSignInWithPkce_data();
    void googleSignInWithPkce();
    void googleRedirectOutsideTheAllowListGoesToTheSiteUrl_data();
    void googleRedirectOutsideTheAllowListGoesToTheSiteUrl();

    void restFilters_data();
    void restFilters();
    void restWrites_data();
    void restWrites();
    void upsertMergesOnTheConflictTarget();
    void absentKeysKeepColumnValues();
    void rowOwnership();

    void paymentFunction_data();
    void paymentFunction();
    void cardSetUpPage();

    void faultInjection_data();
    void faultInjection();
    void delayedFault();
    void delayedAnswerAfterTheClientLeft_data();
    void delayedAnswerAfterTheClientLeft();
    void requestLogLeavesSecretsOut();
    void testRoutesNeedTheServiceKey();
    void oversizedBodiesAreRefused();
    void oversizedBodyIsRefusedBeforeItIsRead_data();
    void oversizedBodyIsRefusedBeforeItIsRead();
    void requestLogIsBounded();
    void databaseFilesArePrivate();

private:
    // Owned by the test object, and created only in initTestCase. Every test slot dereferences it,
    // so the slots depend on initTestCase having run first.
    std::unique_ptr<BackendStandin> m_standin;
};

// The failure message is the program path, so a missing or unbuildable binary shows where it was
// looked for.
void TestBackendStandin::initTestCase()
{
    m_standin = std::make_unique<BackendStandin>();
    QVERIFY2(m_standin->start(), qPrintable(BackendStandin::program()));
}

// Runs before every test function and every data row. The tests rely on the reset leaving no
// users, rows, faults, log entries or clock offset behind. For example, requestLogLeavesSecretsOut
// expects exactly three log entries, and faultInjection expects only its own three.
void TestBackendStandin::init()
{
    QCOMPARE(m_standin->service("POST", "reset").status, 200);
}

// Each row gives a path, the apikey header value (empty means the header is not sent at all), the
// expected status and the expected message (empty means the message is not checked).
void TestBackendStandin::apiKeyIsChecked_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("apikey");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    const QByteArray key = BackendStandin::defaultAnonKey().toUtf8();
    // Without the header and without an apikey query parameter, the REST layer answers 401 and
    // names the missing key.
    QTest::addRow("rest without key")
        << "/rest/v1/blocklists" << QByteArray() << 401 << "No API key found in request";
    // A key of the right shape but the wrong value gets a different message from a missing key.
    QTest::addRow("rest with wrong key")
        << "/rest/v1/blocklists" << QByteArray("sb_publishable_wrong") << 401 << "Invalid API key";
    QTest::addRow("rest with key") << "/rest/v1/blocklists" << key << 200 << "";
    // The "Bearer " prefix in front of the key is accepted in the apikey header too.
    QTest::addRow("rest with Bearer key") << "/rest/v1/blocklists" << ("Bearer " + key) << 200 << "";
    // The key rides as an apikey query parameter instead. The header column is empty, so no header
    // is sent.
    QTest::addRow("rest with key in query")
        << "/rest/v1/blocklists?apikey=" + QString::fromLatin1(key) << QByteArray() << 200 << "";
    // The auth settings route and the payment function need the key just as REST does.
    QTest::addRow("auth settings without key")
        << "/auth/v1/settings" << QByteArray() << 401 << "No API key found in request";
    QTest::addRow("function without key")
        << "/functions/v1/stripe" << QByteArray() << 401 << "No API key found in request";
    // The authorize page answers 200 with no key at all, which the PKCE tests below depend on when
    // they fetch it with call().
    QTest::addRow("consent page is open")
        << "/auth/v1/authorize?provider=google" << QByteArray() << 200 << "";
}

void TestBackendStandin::apiKeyIsChecked()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, apikey);
    QFETCH(int, status);
    QFETCH(QString, message);
    Headers headers;
    // The header is only added when a value is given, so the "without key" rows send no apikey
    // header rather than an empty one.
    if (!apikey.isEmpty())
        headers.append(qMakePair(QByteArray("apikey"), QByteArray(apikey)));
    // call() sends exactly the given headers. Unlike api(), nothing is added here beyond the
    // optional apikey.
    const auto r = m_standin->call("GET", path, {}, headers);
    QCOMPARE(r.status, status);
    // The message is only compared for the refused rows, since successful answers are lists of
    // rows.
    if (!message.isEmpty())
        QCOMPARE(r.json()["message"].toString(), message);
}

// Signs up with a mixed-case address and checks the session shape and the access token's claims.
// It then tries a wrong password in both error shapes, a sign-in differing only in case, /user
// with and without a token, and a duplicate sign-up.
void TestBackendStandin::signUpSignInAndUser()
{
    auto r = m_standin->api(
        "POST", "/auth/v1/signup", QJsonObject {{"email", "Ann@Example.com"}, {"password", "ann-secret"}});
    QCOMPARE(r.status, 200);
    const QJsonValue session = r.json();
    QCOMPARE(session["token_type"].toString(), QStringLiteral("bearer"));
    QCOMPARE(session["expires_in"].toInt(), 3600);
    // expires_at is an absolute epoch second, about 3600 s ahead of now, matching expires_in.
    QVERIFY(session["expires_at"].toInteger() > QDateTime::currentSecsSinceEpoch());
    QVERIFY(!session["refresh_token"].toString().isEmpty());
    QCOMPARE(session["user"]["email"].toString(), QStringLiteral("ann@example.com"));
    // Without --confirm-signups the address counts as confirmed the moment it signs up, so the
    // session is issued at once.
    QVERIFY(!session["user"]["email_confirmed_at"].toString().isEmpty());

    // The access token is an HS256 JWT naming the user, its role and session.
    const QStringList parts = tokenOf(session).split('.');
    // A JWT is header.payload.signature. Only the first two segments are JSON, each
    // base64url-decoded below.
    QCOMPARE(parts.size(), 3);
    const QJsonObject header
        = QJsonDocument::fromJson(QByteArray::fromBase64(parts[0].toLatin1(), QByteArray::Base64UrlEncoding))
              .object();
    const QJsonObject claims
        = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding))
              .object();
    QCOMPARE(header["alg"].toString(), QStringLiteral("HS256"));
    // sub must equal the id exactly as the session reports it, with no case change.
    QCOMPARE(claims["sub"].toString(), session["user"]["id"].toString());
    QCOMPARE(claims["role"].toString(), QStringLiteral("authenticated"));
    QVERIFY(!claims["session_id"].toString().isEmpty());

    // Without an API version header the refusal uses the older keys error_code and msg.
    r = m_standin->api("POST", "/auth/v1/token?grant_type=password",
        QJsonObject {{"email", "ann@example.com"}, {"password", "wrong-secret"}});
    QCOMPARE(r.status, 400);
    QCOMPARE(r.json()["error_code"].toString(), QStringLiteral("invalid_credentials"));
    QCOMPARE(r.json()["msg"].toString(), QStringLiteral("Invalid login credentials"));
    // The current error shape when the client names the API version.
    r = m_standin->api("POST", "/auth/v1/token?grant_type=password",
        QJsonObject {{"email", "nobody@example.com"}, {"password", "whatever"}}, {},
        {{"X-Supabase-Api-Version", "2024-01-01"}});
    // With the version header the same refusal uses code and message. An unknown address gets the
    // same answer as a wrong password, so the response does not reveal whether an account exists.
    QCOMPARE(r.status, 400);
    QCOMPARE(r.json()["code"].toString(), QStringLiteral("invalid_credentials"));
    QCOMPARE(r.json()["message"].toString(), QStringLiteral("Invalid login credentials"));

    // Signing in with a differently cased address works, because addresses are matched after
    // lower-casing.
    r = m_standin->api("POST", "/auth/v1/token?grant_type=password",
        QJsonObject {{"email", "ANN@example.com"}, {"password", "ann-secret"}});
    QCOMPARE(r.status, 200);
    // The fourth argument of api() is the bearer token. Without one, /user refuses with 401.
    r = m_standin->api("GET", "/auth/v1/user", {}, tokenOf(r.json()));
    QCOMPARE(r.status, 200);
    QCOMPARE(r.json()["email"].toString(), QStringLiteral("ann@example.com"));
    QCOMPARE(m_standin->api("GET", "/auth/v1/user").status, 401);

    // This differs from the first sign-up only in case, yet it still collides, because both
    // spellings lower-case to the same stored address.
    r = m_standin->api(
        "POST", "/auth/v1/signup", QJsonObject {{"email", "ann@example.com"}, {"password", "another1"}});
    QCOMPARE(r.status, 422);
    QCOMPARE(r.json()["error_code"].toString(), QStringLiteral("user_already_exists"));
}

// A client that lost the answer to its refresh (ended or killed while it was
// on its way) sends the used token again: within the reuse interval that is
// a session of the same login; after it, a second holder, and the session ends.
void TestBackendStandin::refreshTokensRotateAndReuseEndsTheSession()
{
    // Rotation: every refresh returns a new refresh token, and the used one may come back only
    // within the reuse interval.
    const QJsonValue session = m_standin->signUpAndIn("rot@example.com");
    const QString first = session["refresh_token"].toString();
    // Posts the refresh grant with the given token and no access token.
    const auto refresh = [this](const QString &token) {
        return m_standin->api(
            "POST", "/auth/v1/token?grant_type=refresh_token", QJsonObject {{"refresh_token", token}});
    };
    // The first use of the original token succeeds and yields a distinct token and a working
    // access token.
    auto r = refresh(first);
    QCOMPARE(r.status, 200);
    const QString second = r.json()["refresh_token"].toString();
    QVERIFY(second != first);
    QCOMPARE(m_standin->api("GET", "/auth/v1/user", {}, tokenOf(r.json())).status, 200);

    // Within the reuse interval (10 s by default).
    QCOMPARE(m_standin->service("POST", "clock", QJsonObject {{"offset_seconds", 5}}).status, 200);
    r = refresh(first);
    QCOMPARE(r.status, 200);
    QCOMPARE(userOf(r.json()), userOf(session));
    const QString again = r.json()["refresh_token"].toString();
    QVERIFY(again != first && again != second);
    QCOMPARE(m_standin->api("GET", "/auth/v1/user", {}, tokenOf(r.json())).status, 200);
    // The token the lost answer held stays good.
    r = refresh(second);
    // The replay did not revoke "second", which is refreshed here into "third". That makes
    // "second" a used token as well.
    QCOMPARE(r.status, 200);
    const QString third = r.json()["refresh_token"].toString();

    // After it.
    QCOMPARE(m_standin->service("POST", "clock", QJsonObject {{"offset_seconds", 20}}).status, 200);
    // An offset of 20 s puts the replay of "first" outside the interval, so it is refused as
    // already used.
    r = refresh(first);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.json()["error_code"].toString(), QStringLiteral("refresh_token_already_used"));
    // A reused token means a second holder: the whole session ends.
    for (const QString &token : {again, third}) {
        // "again" and "third" were never used, yet both are now unknown. The refused replay
        // revoked every token of the session, including the branch created by the earlier
        // in-interval replay.
        r = refresh(token);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.json()["error_code"].toString(), QStringLiteral("refresh_token_not_found"));
    }
}

// The interval is the stand-in's option; 0 refuses a used token at once.
void TestBackendStandin::refreshTokenReuseIntervalIsAnOption()
{
    // The interval comes from a command-line option. This instance runs alongside the shared one
    // and ends when the test returns.
    BackendStandin strict({QStringLiteral("--refresh-token-reuse-interval"), QStringLiteral("0")});
    QVERIFY(strict.start());
    const QString first = strict.signUpAndIn("strict@example.com")["refresh_token"].toString();
    const auto refresh = [&strict](const QString &token) {
        return strict.api(
            "POST", "/auth/v1/token?grant_type=refresh_token", QJsonObject {{"refresh_token", token}});
    };
    // With an interval of 0, a second use is refused immediately, with no clock offset needed.
    QCOMPARE(refresh(first).status, 200);
    const auto r = refresh(first);
    QCOMPARE(r.status, 400);
    QCOMPARE(r.json()["error_code"].toString(), QStringLiteral("refresh_token_already_used"));

    QProcess bad;
    // A negative interval must stop the program with exit code 2. If it started listening instead,
    // waitForFinished would time out after 10 s and fail the test.
    bad.start(BackendStandin::program(), {"--port", "0", "--refresh-token-reuse-interval", "-1"});
    QVERIFY(bad.waitForFinished(10000));
    QCOMPARE(bad.exitCode(), 2);
}

void TestBackendStandin::signOutScopes()
{
    const QJsonValue one = m_standin->signUpAndIn("out@example.com");
    // Signs in again with the password "secret-password". This relies on signUpAndIn having used
    // that password when none is given.
    const auto signIn = [this] {
        return m_standin
            ->api("POST", "/auth/v1/token?grant_type=password",
                QJsonObject {{"email", "out@example.com"}, {"password", "secret-password"}})
            .json();
    };
    const QJsonValue two = signIn();
    // scope=local ends only the caller's session. Session "one" now reports session_not_found
    // while "two" still reads /user.
    QCOMPARE(m_standin->api("POST", "/auth/v1/logout?scope=local", {}, tokenOf(one)).status, 204);
    QCOMPARE(m_standin->api("GET", "/auth/v1/user", {}, tokenOf(one)).json()["error_code"].toString(),
        QStringLiteral("session_not_found"));
    QCOMPARE(m_standin->api("GET", "/auth/v1/user", {}, tokenOf(two)).status, 200);

    const QJsonValue three = signIn();
    // With no scope, every session of the user ends. "two" then gets 403 on /user, and its refresh
    // token is refused with 400.
    QCOMPARE(m_standin->api("POST", "/auth/v1/logout", {}, tokenOf(three)).status, 204); // global
    QCOMPARE(m_standin->api("GET", "/auth/v1/user", {}, tokenOf(two)).status, 403);
    const auto r = m_standin->api("POST", "/auth/v1/token?grant_type=refresh_token",
        QJsonObject {{"refresh_token", two["refresh_token"]}});
    QCOMPARE(r.status, 400);
    // Logging out without any bearer token is refused with 401.
    QCOMPARE(m_standin->api("POST", "/auth/v1/logout").status, 401);
}

void TestBackendStandin::confirmationRequiredSignUp()
{
    // A separate instance started with --confirm-signups, so sign-ups wait for confirmation.
    BackendStandin confirming({QStringLiteral("--confirm-signups")});
    QVERIFY(confirming.start());
    auto r = confirming.api(
        "POST", "/auth/v1/signup", QJsonObject {{"email", "c@example.com"}, {"password", "c-secret"}});
    QCOMPARE(r.status, 200);
    // Sign-up answers with the user object (id, email, confirmation_sent_at) and no session.
    QVERIFY(!r.json().toObject().contains("access_token"));
    QCOMPARE(r.json()["email"].toString(), QStringLiteral("c@example.com"));
    QVERIFY(!r.json()["confirmation_sent_at"].toString().isEmpty());
    const QString id = r.json()["id"].toString();

    r = confirming.api("POST", "/auth/v1/token?grant_type=password",
        QJsonObject {{"email", "c@example.com"}, {"password", "c-secret"}});
    QCOMPARE(r.status, 400);
    // Password sign-in stays refused until the service route "confirm" marks the address
    // confirmed.
    QCOMPARE(r.json()["error_code"].toString(), QStringLiteral("email_not_confirmed"));
    QCOMPARE(confirming.service("POST", "confirm", QJsonObject {{"email", "c@example.com"}}).status, 200);
    r = confirming.api("POST", "/auth/v1/token?grant_type=password",
        QJsonObject {{"email", "c@example.com"}, {"password", "c-secret"}});
    QCOMPARE(r.status, 200);

    // Signing up again with a confirmed address does not tell that it is taken.
    r = confirming.api(
        "POST", "/auth/v1/signup", QJsonObject {{"email", "c@example.com"}, {"password", "other-secret"}});
    // The repeated sign-up gets 200 and a different id, so its answer looks the same as for an
    // address that is free.
    QCOMPARE(r.status, 200);
    QVERIFY(r.json()["id"].toString() != id);
}

// kind chooses how the token is spoiled, and restCode is the REST error code expected for it. Only
// the expired token gets PGRST303; every forged or malformed one gets PGRST301.
void TestBackendStandin::expiredAndForgedTokens_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("restCode");
    QTest::newRow("expired") << "expired"
                             << "PGRST303";
    QTest::newRow("alg none") << "none"
                              << "PGRST301";
    QTest::newRow("bad signature") << "signature"
                                   << "PGRST301";
    QTest::newRow("garbage") << "garbage"
                             << "PGRST301";
}

void TestBackendStandin::expiredAndForgedTokens()
{
    QFETCH(QString, kind);
    QFETCH(QString, restCode);
    const QJsonValue session = m_standin->signUpAndIn("tok@example.com");
    QString token = tokenOf(session);
    QStringList parts = token.split('.');
    // The token itself is left intact. Moving the clock 7200 s passes the 3600 s lifetime seen at
    // sign-up.
    if (kind == QLatin1String("expired")) {
        QCOMPARE(m_standin->service("POST", "clock", QJsonObject {{"offset_seconds", 7200}}).status, 200);
    } else if (kind == QLatin1String("none")) {
        // The header is swapped for alg "none" while the original claims are kept. The trailing
        // '.' keeps three segments with an empty signature.
        token = b64url(R"({"alg":"none","typ":"JWT"})") + '.' + parts[1] + '.';
    } else if (kind == QLatin1String("signature")) {
        // 32 bytes is the size of an HS256 MAC, so only the signature value is wrong, not its
        // shape.
        token = parts[0] + '.' + parts[1] + '.' + b64url(QByteArray(32, 'x'));
    } else {
        token = QStringLiteral("not-a-token");
    }
    // The same token is checked on all three surfaces. REST gives 401 with a code, /user gives
    // 403, and the payment function answers "Invalid JWT".
    auto r = m_standin->api("GET", "/rest/v1/blocklists", {}, token);
    QCOMPARE(r.status, 401);
    QCOMPARE(r.json()["code"].toString(), restCode);
    QCOMPARE(m_standin->api("GET", "/auth/v1/user", {}, token).status, 403);
    QCOMPARE(
        m_standin->api("POST", "/functions/v1/stripe", QJsonObject {{"action", "get-payment-method"}}, token)
            .json()["message"]
            .toString(),
        QStringLiteral("Invalid JWT"));
    // Only the expired case continues: two hours on, the refresh token is still accepted, and the
    // new access token passes REST.
    if (kind == QLatin1String("expired")) {
        // The refresh token still gets a fresh access token.
        r = m_standin->api("POST", "/auth/v1/token?grant_type=refresh_token",
            QJsonObject {{"refresh_token", session["refresh_token"]}});
        QCOMPARE(r.status, 200);
        QCOMPARE(m_standin->api("GET", "/rest/v1/blocklists", {}, tokenOf(r.json())).status, 200);
    }
}

// step chooses what follows the consent page. "cancel" expects status 0 and no error code, because
// no code is ever exchanged in that case.
void TestBackendStandin::googleSignInWithPkce_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("errorCode");
    QTest::newRow("continue") << "continue" << 200 << "";
    QTest::newRow("wrong verifier") << "wrong verifier" << 403 << "bad_code_verifier";
    QTest::newRow("code used twice") << "twice" << 404 << "flow_state_not_found";
    QTest::newRow("code expired") << "expired" << 400 << "flow_state_expired";
    QTest::newRow("cancel") << "cancel" << 0 << "";
}

void TestBackendStandin::googleSignInWithPkce()
{
    QFETCH(QString, step);
    QFETCH(int, status);
    QFETCH(QString, errorCode);
    // The verifier is 50 'v' characters. Its S256 challenge is the unpadded base64url of its
    // SHA-256 hash, which the exchange recomputes and compares.
    const QByteArray verifier = QByteArray("v").repeated(50);
    const QString challenge = b64url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
    // redirect_to is percent-encoded so its "://" and "/" stay inside one parameter. The method is
    // written "s256" in lower case and is accepted as S256.
    const QString authorize = QStringLiteral(
        "/auth/v1/authorize?provider=google&redirect_to=%1&code_challenge=%2&code_challenge_method=s256")
                                  .arg(enc(QStringLiteral("tessarwind://auth/callback")), challenge);
    auto page = m_standin->call("GET", authorize);
    QCOMPARE(page.status, 200);
    const QString html = QString::fromUtf8(page.body);
    const QString linkId
        = step == QLatin1String("cancel") ? QStringLiteral("cancel") : QStringLiteral("continue");
    // Picks the href of the anchor whose id is "continue" or "cancel". The HTML escapes '&' as
    // "&amp;", which is undone before the link is followed.
    const auto m = QRegularExpression(QStringLiteral("id=\"%1\" href=\"([^\"]+)\"").arg(linkId)).match(html);
    QVERIFY(m.hasMatch());
    const auto back
        = m_standin->call("GET", m.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    // Following the link answers 302 to redirect_to. QUrl reads the custom scheme's "auth" as the
    // host and "/callback" as the path, hence the joined comparison.
    QCOMPARE(back.status, 302);
    const QUrl location(QString::fromUtf8(back.header("Location")));
    QCOMPARE(location.scheme(), QStringLiteral("tessarwind"));
    QCOMPARE(location.host() + location.path(), QStringLiteral("auth/callback"));
    const QUrlQuery query(location);
    // Cancelling returns error=access_denied and no code, and nothing is exchanged.
    if (step == QLatin1String("cancel")) {
        QCOMPARE(query.queryItemValue("error"), QStringLiteral("access_denied"));
        QVERIFY(!query.hasQueryItem("code"));
        return;
    }
    const QString code = query.queryItemValue("code");
    QVERIFY(!code.isEmpty());
    // Exchanges the code with grant_type=pkce, sending auth_code and code_verifier in the body.
    const auto exchange = [&](const QByteArray &v) {
        return m_standin->api("POST", "/auth/v1/token?grant_type=pkce",
            QJsonObject {{"auth_code", code}, {"code_verifier", QString::fromLatin1(v)}});
    };
    // For "twice" the first exchange succeeds and uses up the code, so the second one finds no
    // flow state and gets 404.
    if (step == QLatin1String("twice"))
        QCOMPARE(exchange(verifier).status, 200);
    // For "expired" the clock moves an hour before the exchange, past the code's lifetime, which
    // gives flow_state_expired.
    if (step == QLatin1String("expired"))
        m_standin->service("POST", "clock", QJsonObject {{"offset_seconds", 3600}});
    // 50 'w' characters hash to something other than the challenge, which gives 403
    // bad_code_verifier.
    const auto r
        = exchange(step == QLatin1String("wrong verifier") ? QByteArray("w").repeated(50) : verifier);
    QCOMPARE(r.status, status);
    if (!errorCode.isEmpty()) {
        QCOMPARE(r.json()["error_code"].toString(), errorCode);
        return;
    }
    // A successful exchange signs in a fixed provider user, with name, avatar and provider
    // metadata.
    QCOMPARE(r.json()["user"]["email"].toString(), QStringLiteral("google.user@example.com"));
    QCOMPARE(r.json()["user"]["user_metadata"]["full_name"].toString(), QStringLiteral("Google User"));
    QVERIFY(r.json()["user"]["user_metadata"]["avatar_url"].isString());
    QCOMPARE(r.json()["user"]["app_metadata"]["provider"].toString(), QStringLiteral("google"));
}

void TestBackendStandin::googleRedirectOutsideTheAllowListGoesToTheSiteUrl_data()
{
    QTest::addColumn<QString>("redirectTo");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("other host") << "https://evil.example/steal" << false;
    QTest::newRow("loopback as user info") << "http://127.0.0.1:1@evil.example/cb" << false;
    QTest::newRow("user info on loopback") << "http://user:pw@127.0.0.1:8080/cb" << false;
    QTest::newRow("loopback as a name prefix") << "http://127.0.0.1.evil.example/cb" << false;
    QTest::newRow("localhost as a name prefix") << "http://localhost.evil.example:80/cb" << false;
    // Loopback is allowed only over http, so the same address over https falls back.
    QTest::newRow("other scheme on loopback") << "https://127.0.0.1:8080/cb" << false;
    // The scheme must match exactly, not merely as a prefix.
    QTest::newRow("scheme as a prefix") << "tessarwindx://auth/callback" << false;
    QTest::newRow("loopback with a port") << "http://127.0.0.1:8080/cb" << true;
    QTest::newRow("localhost without a port") << "http://localhost/cb" << true;
    QTest::newRow("program scheme") << "tessarwind://auth/other" << true;
}

void TestBackendStandin::googleRedirectOutsideTheAllowListGoesToTheSiteUrl()
{
    QFETCH(QString, redirectTo);
    QFETCH(bool, allowed);
    // A plain challenge of 43 'a' characters. The code is never exchanged here; only the redirect
    // target is checked.
    const auto page = m_standin->call("GET",
        "/auth/v1/authorize?provider=google&redirect_to=" + enc(redirectTo)
            + "&code_challenge=" + QString(43, 'a') + "&code_challenge_method=plain");
    const auto m = QRegularExpression(QStringLiteral("id=\"continue\" href=\"([^\"]+)\""))
                       .match(QString::fromUtf8(page.body));
    QVERIFY(m.hasMatch());
    const auto back
        = m_standin->call("GET", m.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
    const QString location = QString::fromUtf8(back.header("Location"));
    // An allowed target gets "?code=" appended directly, since none of the rows has its own query.
    // A refused one falls back to the program's callback.
    const QString expected
        = allowed ? redirectTo + "?code=" : QStringLiteral("tessarwind://auth/callback?code=");
    QVERIFY2(location.startsWith(expected), qPrintable(location));
}

// Rows are seeded as "a&b", "x,y", "c=eq.d" (each with one site) and "p+q" (sites null). The query
// is appended after select=name,sites. names lists the expected names in order, or holds a single
// error code.
void TestBackendStandin::restFilters_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("names"); // the rows' "name", in order; or the error code

    // Names containing '&', ',', '=' or '+' are matched literally once encoded. The '+' must be
    // sent as %2B, or it would arrive as a space.
    QTest::newRow("eq on a name with &") << "name=eq." + enc("a&b") << 200 << QStringList {"a&b"};
    QTest::newRow("eq on a name with ,") << "name=eq." + enc("x,y") << 200 << QStringList {"x,y"};
    QTest::newRow("eq on a name like a filter")
        << "name=eq." + enc("c=eq.d") << 200 << QStringList {"c=eq.d"};
    QTest::newRow("eq on a name with +") << "name=eq." + enc("p+q") << 200 << QStringList {"p+q"};
    // Unencoded, the query splits into name=eq.a and a parameter named b, which is read as an
    // unknown column filter, giving 42703.
    QTest::newRow("unencoded & splits the filter") << "name=eq.a&b" << 400 << QStringList {"42703"};
    // neq drops "a&b", and order=name sorts the rest by byte value: 'c' < 'p' < 'x'.
    QTest::newRow("neq") << "name=neq.a%26b&order=name" << 200 << QStringList {"c=eq.d", "p+q", "x,y"};
    // The double quotes (%22) keep the comma inside "x,y" as part of one list value, and p%2Bq is
    // "p+q".
    QTest::newRow("in") << "name=in.(%22x,y%22,p%2Bq)&order=name" << 200 << QStringList {"p+q", "x,y"};
    // Only "p+q" has null sites.
    QTest::newRow("is null") << "sites=is.null" << 200 << QStringList {"p+q"};
    // The three non-null rows, by name descending: 'x' > 'c' > 'a'.
    QTest::newRow("not is null") << "sites=not.is.null&order=name.desc" << 200
                                 << QStringList {"x,y", "c=eq.d", "a&b"};
    // Rows sort on their one-element sites arrays, with "a.example" < "c.example" < "x.example".
    // In ascending order the null row goes last by default.
    QTest::newRow("order asc puts nulls last")
        << "order=sites.asc,name" << 200 << QStringList {"a&b", "c=eq.d", "x,y", "p+q"};
    // Descending puts nulls first by default. The nullslast row below overrides that and keeps the
    // non-null order.
    QTest::newRow("order desc puts nulls first")
        << "order=sites.desc,name" << 200 << QStringList {"p+q", "x,y", "c=eq.d", "a&b"};
    QTest::newRow("order desc nullslast")
        << "order=sites.desc.nullslast,name" << 200 << QStringList {"x,y", "c=eq.d", "a&b", "p+q"};
    // Sorted by name: a&b, c=eq.d, p+q, x,y. Offset 1 skips "a&b" and limit 2 keeps the next two.
    QTest::newRow("limit and offset")
        << "order=name&limit=2&offset=1" << 200 << QStringList {"c=eq.d", "p+q"};
    QTest::newRow("unknown column") << "nope=eq.1" << 400 << QStringList {"42703"};
    // "like" is not a supported operator, and "sideways" is not an order direction; both give
    // PGRST100.
    QTest::newRow("unknown operator") << "name=like.a*" << 400 << QStringList {"PGRST100"};
    // user_id is a uuid column, so a non-uuid value fails to parse with 22P02 before any row is
    // compared.
    QTest::newRow("bad uuid") << "user_id=eq.local" << 400 << QStringList {"22P02"};
    QTest::newRow("bad order") << "order=name.sideways" << 400 << QStringList {"PGRST100"};
}

void TestBackendStandin::restFilters()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    QFETCH(QStringList, names);
    const QJsonValue session = m_standin->signUpAndIn("filters@example.com");
    const QString uid = userOf(session);
    QJsonArray rows;
    // All four rows belong to the test user and go in as one JSON array through the service route,
    // which answers 201.
    const QList<QPair<QString, QJsonValue>> lists = {{"a&b", QJsonArray {"a.example"}},
        {"x,y", QJsonArray {"x.example"}}, {"c=eq.d", QJsonArray {"c.example"}}, {"p+q", QJsonValue::Null}};
    for (const auto &[name, sites] : lists)
        rows.append(QJsonObject {{"user_id", uid}, {"name", name}, {"sites", sites}});
    QCOMPARE(m_standin->service("POST", "rows/blocklists", rows).status, 201);
    // Rows of another user never show.
    m_standin->service("POST", "rows/blocklists",
        QJsonObject {{"user_id", "0F0F0F0F-0000-4000-8000-000000000000"}, {"name", "a&b"}});

    // A row named "a&b" that belongs to another user was also seeded, so a missing ownership
    // filter would make the "a&b" row appear twice.
    const auto r
        = m_standin->api("GET", "/rest/v1/blocklists?select=name,sites&" + query, {}, tokenOf(session));
    QCOMPARE(r.status, status);
    // On success the names are compared in order. Otherwise the first entry is the expected code.
    if (status == 200)
        QCOMPARE(field(r.json(), "name"), names);
    else
        QCOMPARE(r.json()["code"].toString(), names.first());
}

// "$UID" stands for the signed-up user's id, which is unknown when the data rows are built, and is
// replaced in the payload bytes. A string body is sent raw, an object or array as compact JSON,
// and a null value as no body.
void TestBackendStandin::restWrites_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonValue>("body");
    QTest::addColumn<QByteArray>("prefer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected"); // error code, or the body's compact JSON ("" for none)

    const QString uid = QStringLiteral("$UID");
    // A stake with every required column. Later rows copy it and drop or spoil one column.
    const QJsonObject stake {{"user_id", uid}, {"amount_cents", 500}, {"status", "authorized"},
        {"is_trial", true}, {"platform", "mac"}};
    // With return=minimal the insert answers 201 and an empty body.
    QTest::newRow("insert, minimal") << QByteArray("POST") << "stakes" << QJsonValue(stake)
                                     << QByteArray("return=minimal") << 201 << "";
    // select narrows the returned representation to the named columns.
    QTest::newRow("insert, selecting the id")
        << QByteArray("POST") << "stakes?select=amount_cents" << QJsonValue(stake)
        << QByteArray("return=representation") << 201 << R"([{"amount_cents":500}])";
    // An array body inserts one row per element, and the representation lists them in the same
    // order.
    QTest::newRow("insert of a list")
        << QByteArray("POST") << "stakes?select=amount_cents" << QJsonValue(QJsonArray {stake, stake})
        << QByteArray("return=representation") << 201 << R"([{"amount_cents":500},{"amount_cents":500}])";
    QJsonObject missing = stake;
    missing.remove("amount_cents");
    // Dropping the required amount_cents gives the not-null code 23502.
    QTest::newRow("missing required column")
        << QByteArray("POST") << "stakes" << QJsonValue(missing) << QByteArray() << 400 << "23502";
    QJsonObject unknown = stake;
    unknown.insert("colour", "red");
    // A key that is not a column gives PGRST204.
    QTest::newRow("unknown column") << QByteArray("POST") << "stakes" << QJsonValue(unknown) << QByteArray()
                                    << 400 << "PGRST204";
    QJsonObject badInt = stake;
    badInt.insert("amount_cents", "lots");
    // Text in an integer column fails to parse with 22P02.
    QTest::newRow("wrong type") << QByteArray("POST") << "stakes" << QJsonValue(badInt) << QByteArray() << 400
                                << "22P02";
    QJsonObject badTime = stake;
    badTime.insert("resolved_at", "yesterday");
    // An unparsable timestamp gives 22007.
    QTest::newRow("bad time") << QByteArray("POST") << "stakes" << QJsonValue(badTime) << QByteArray() << 400
                              << "22007";
    // The raw string is not JSON at all, which gives PGRST102.
    QTest::newRow("invalid json") << QByteArray("POST") << "stakes" << QJsonValue("not json") << QByteArray()
                                  << 400 << "PGRST102";
    // PATCH and DELETE with no filter are refused with 21000 rather than touching every row.
    QTest::newRow("update without filter")
        << QByteArray("PATCH") << "stakes" << QJsonValue(QJsonObject {{"status", "returned"}}) << QByteArray()
        << 400 << "21000";
    QTest::newRow("delete without filter")
        << QByteArray("DELETE") << "stakes" << QJsonValue() << QByteArray() << 400 << "21000";
    // restWrites seeds a stake of 100 cents, so the eq.100 filter hits exactly that row.
    QTest::newRow("update, representation")
        << QByteArray("PATCH") << "stakes?amount_cents=eq.100&select=status"
        << QJsonValue(QJsonObject {{"status", "returned"}}) << QByteArray("return=representation") << 200
        << R"([{"status":"returned"}])";
    // An update that matches nothing and asks for no representation answers 204.
    QTest::newRow("update matching nothing")
        << QByteArray("PATCH") << "stakes?amount_cents=eq.999"
        << QJsonValue(QJsonObject {{"status", "returned"}}) << QByteArray() << 204 << "";
    // DELETE with return=representation lists the deleted row's selected columns.
    QTest::newRow("delete, representation")
        << QByteArray("DELETE") << "stakes?amount_cents=eq.100&select=amount_cents" << QJsonValue()
        << QByteArray("return=representation") << 200 << R"([{"amount_cents":100}])";
    // on_conflict must name a unique key, and name alone is not one, which gives 42P10.
    QTest::newRow("upsert on a column without a unique key")
        << QByteArray("POST") << "blocklists?on_conflict=name"
        << QJsonValue(QJsonObject {{"user_id", uid}, {"name", "n"}})
        << QByteArray("resolution=merge-duplicates") << 400 << "42P10";
    // A blocklist "seeded" for this user already exists, so a plain insert of the same user and
    // name conflicts with 409 and 23505.
    QTest::newRow("insert of a duplicate key")
        << QByteArray("POST") << "blocklists"
        << QJsonValue(QJsonObject {{"user_id", uid}, {"name", "seeded"}}) << QByteArray() << 409 << "23505";
    // An unknown table answers 404 with PGRST205.
    QTest::newRow("unknown table") << QByteArray("GET") << "nope" << QJsonValue() << QByteArray() << 404
                                   << "PGRST205";
}

void TestBackendStandin::restWrites()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QJsonValue, body);
    QFETCH(QByteArray, prefer);
    QFETCH(int, status);
    QFETCH(QString, expected);
    const QJsonValue session = m_standin->signUpAndIn("writes@example.com");
    const QString uid = userOf(session);
    // Seeds one stake of 100 cents and one blocklist "seeded" for the user. The filter rows and
    // the duplicate row depend on them.
    m_standin->service("POST", "rows/stakes",
        QJsonObject {{"user_id", uid}, {"amount_cents", 100}, {"status", "authorized"}});
    m_standin->service("POST", "rows/blocklists", QJsonObject {{"user_id", uid}, {"name", "seeded"}});

    QByteArray payload;
    if (body.isString())
        payload = body.toString().toUtf8();
    else if (body.isObject())
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    // The substitution works on the bytes, so every "$UID", including those inside array elements,
    // gets the real id.
    payload.replace("$UID", uid.toUtf8());
    // The headers are built by hand so that the raw payload, the method and an optional Prefer
    // header are sent exactly as the row gives them.
    Headers headers = {{"apikey", BackendStandin::defaultAnonKey().toUtf8()},
        {"Authorization", "Bearer " + tokenOf(session).toUtf8()}, {"Content-Type", "application/json"}};
    if (!prefer.isEmpty())
        headers.append(qMakePair(QByteArray("Prefer"), QByteArray(prefer)));
    const auto r = m_standin->call(method, "/rest/v1/" + path, payload, headers);
    QCOMPARE(r.status, status);
    // Error answers must carry code, details, hint and message. A success body is compared as
    // text, so key order and spacing must match the expected string exactly.
    if (status >= 400) {
        QCOMPARE(r.json()["code"].toString(), expected);
        QVERIFY(r.json().toObject().contains("details"));
        QVERIFY(r.json().toObject().contains("hint"));
        QVERIFY(r.json()["message"].isString());
    } else {
        QCOMPARE(QString::fromUtf8(r.body), expected);
    }
}

void TestBackendStandin::upsertMergesOnTheConflictTarget()
{
    const QJsonValue session = m_standin->signUpAndIn("upsert@example.com");
    const QString uid = userOf(session);
    // merge-duplicates turns an insert that hits the (user_id, name) key into an update of that
    // row.
    const Headers prefer = {{"Prefer", "resolution=merge-duplicates"}};
    for (const char *site : {"one.example", "two.example"}) {
        // Both calls answer 201 with an empty body. The second replaces the first one's sites
        // instead of adding a row.
        const auto r = m_standin->api("POST", "/rest/v1/blocklists?on_conflict=user_id,name",
            QJsonObject {{"user_id", uid}, {"name", "Work"}, {"sites", QJsonArray {site}}}, tokenOf(session),
            prefer);
        QCOMPARE(r.status, 201);
        QVERIFY(r.body.isEmpty());
    }
    // A lower-case spelling of the user id is the same key.
    QCOMPARE(m_standin
                 ->api("POST", "/rest/v1/blocklists?on_conflict=user_id,name",
                     QJsonObject {{"user_id", uid.toLower()}, {"name", "Work"},
                         {"sites", QJsonArray {"three.example"}}},
                     tokenOf(session), prefer)
                 .status,
        201);
    // The service route lists every row regardless of owner. The lower-case id hit the same key,
    // so one row remains, holding only the last site.
    const auto rows = m_standin->service("GET", "rows/blocklists").json().toArray();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0]["sites"].toArray(), QJsonArray {"three.example"});
    // Ignoring duplicates keeps the row as it is.
    QCOMPARE(m_standin
                 ->api("POST", "/rest/v1/blocklists?on_conflict=user_id,name",
                     QJsonObject {{"user_id", uid}, {"name", "Work"}, {"sites", QJsonArray {}}},
                     tokenOf(session), {{"Prefer", "resolution=ignore-duplicates"}})
                 .status,
        201);
    // ignore-duplicates also answers 201 but leaves the existing row alone, so the empty sites
    // list was not written.
    QCOMPARE(m_standin->service("GET", "rows/blocklists").json()[0]["sites"].toArray(),
        QJsonArray {"three.example"});
}

void TestBackendStandin::absentKeysKeepColumnValues()
{
    const QJsonValue session = m_standin->signUpAndIn("absent@example.com");
    const QString uid = userOf(session);
    // The representation returns the generated id and created_at, plus null for the nullable
    // columns the body left out.
    auto r = m_standin->api("POST", "/rest/v1/stakes?select=id,payment_intent_id,created_at,resolved_at",
        QJsonObject {{"user_id", uid}, {"amount_cents", 500}, {"status", "authorized"}, {"is_trial", true},
            {"platform", "mac"}},
        tokenOf(session), {{"Prefer", "return=representation"}});
    QCOMPARE(r.status, 201);
    const QJsonObject row = r.json()[0].toObject();
    QVERIFY(row["payment_intent_id"].isNull());
    QVERIFY(row["resolved_at"].isNull());
    // created_at is UTC written with "+00:00", with zero to six fractional digits.
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{1,6})?\\+00:00$")
                .match(row["created_at"].toString())
                .hasMatch());
    const QString id = row["id"].toString();

    // Sets both the amount and payment_intent_id. It answers 204 because no representation was
    // asked for.
    QCOMPARE(m_standin
                 ->api("PATCH", "/rest/v1/stakes?id=eq." + id + "&user_id=eq." + uid,
                     QJsonObject {{"amount_cents", 900}, {"payment_intent_id", "pi_1"}}, tokenOf(session))
                 .status,
        204);
    // An update without the key leaves the column as it was.
    QCOMPARE(m_standin
                 ->api("PATCH", "/rest/v1/stakes?id=eq." + id.toUpper() + "&user_id=eq." + uid,
                     QJsonObject {{"amount_cents", 700}}, tokenOf(session))
                 .status,
        204);
    // The second PATCH used the id in upper case and still matched, and it only sent amount_cents.
    // The read therefore shows 700 with payment_intent_id still "pi_1". The output columns follow
    // the select order.
    r = m_standin->api(
        "GET", "/rest/v1/stakes?select=amount_cents,payment_intent_id&id=eq." + id, {}, tokenOf(session));
    QCOMPARE(
        QString::fromUtf8(r.body), QStringLiteral(R"([{"amount_cents":700,"payment_intent_id":"pi_1"}])"));
}

void TestBackendStandin::rowOwnership()
{
    // Two users. Only "a" owns the credits row created below.
    const QJsonValue a = m_standin->signUpAndIn("owner-a@example.com");
    const QJsonValue b = m_standin->signUpAndIn("owner-b@example.com");
    const QString ua = userOf(a);
    const QString ub = userOf(b);
    QCOMPARE(
        m_standin
            ->api("POST", "/rest/v1/platform_credits",
                QJsonObject {{"user_id", ua}, {"platform", "mac"}, {"trial_credits_cents", 500}}, tokenOf(a))
            .status,
        201);
    // The filter names a's row exactly, so only the ownership rule can hide it from others.
    const QString filter = "/rest/v1/platform_credits?user_id=eq." + ua + "&platform=eq.mac";

    // For "b" and for an anonymous caller the row is invisible.
    QCOMPARE(m_standin->api("GET", filter, {}, tokenOf(b)).body, QByteArray("[]"));
    QCOMPARE(m_standin->api("GET", filter).body, QByteArray("[]")); // anonymous
    // b's PATCH and DELETE answer 204 but change nothing: the read below still shows 500.
    QCOMPARE(
        m_standin->api("PATCH", filter, QJsonObject {{"trial_credits_cents", 0}}, tokenOf(b)).status, 204);
    QCOMPARE(m_standin->api("DELETE", filter, {}, tokenOf(b)).status, 204);
    auto r = m_standin->api("GET", filter, {}, tokenOf(a));
    QCOMPARE(field(r.json(), "trial_credits_cents"), QStringList {"500"});

    r = m_standin->api(
        "POST", "/rest/v1/platform_credits", QJsonObject {{"user_id", ua}, {"platform", "ios"}}, tokenOf(b));
    // Inserting a row owned by someone else is refused with 403 and 42501. Without a token it is
    // 401.
    QCOMPARE(r.status, 403);
    QCOMPARE(r.json()["code"].toString(), QStringLiteral("42501"));
    r = m_standin->api(
        "POST", "/rest/v1/platform_credits", QJsonObject {{"user_id", ua}, {"platform", "ios"}});
    QCOMPARE(r.status, 401);
    // A row cannot be handed to another user.
    r = m_standin->api("PATCH", filter, QJsonObject {{"user_id", ub}}, tokenOf(a));
    // "a" may not move its own row to "b"; changing user_id is refused.
    QCOMPARE(r.status, 403);
    // Written in upper case, kept and read in lower case as the hosted database does.
    QCOMPARE(
        m_standin->service("GET", "rows/platform_credits").json()[0]["user_id"].toString(), ua.toLower());
    // The user profile's key cannot be taken over through an upsert either.
    QCOMPARE(
        m_standin->api("POST", "/rest/v1/user_profiles", QJsonObject {{"user_id", ua}}, tokenOf(a)).status,
        201);
    // Both users call this a's profile key. b's merge upsert is refused with 403 rather than
    // updating a's profile.
    r = m_standin->api("POST", "/rest/v1/user_profiles",
        QJsonObject {{"user_id", ua}, {"trial_credits_cents", 1}}, tokenOf(b),
        {{"Prefer", "resolution=merge-duplicates"}});
    QCOMPARE(r.status, 403);
}

// caller picks the bearer: "user" owns the card, "other" is a second user, "anon" sends the
// publishable key as a token, and "none" sends no Authorization header. card is a test number
// saved for the owner. intent is a 1000-cent hold made first and left held, canceled or captured.
void TestBackendStandin::paymentFunction_data()
{
    QTest::addColumn<QString>("caller"); // user, other, anon, none
    QTest::addColumn<QString>("card"); // card on file: "", a test number
    QTest::addColumn<QString>("intent"); // an intent made first: "", held, canceled, succeeded
    QTest::addColumn<QJsonObject>("body"); // "$PM" and "$PI" stand for the card and the intent
    QTest::addColumn<int>("status");
    QTest::addColumn<QJsonObject>(
        "expected"); // keys that the answer holds with these values ("*": any string)

    const QString visa = QStringLiteral("4242424242424242");
    const QString declining = QStringLiteral("4000000000009995");
    // Builds a QJsonObject from an initializer list, to keep the rows short.
    const auto o = [](std::initializer_list<QPair<QString, QJsonValue>> l) { return QJsonObject(l); };

    // Without any Authorization the refusal uses the key "message". With the publishable key as
    // the token it uses "error" instead.
    QTest::newRow("no token") << "none"
                              << ""
                              << "" << o({{"action", "get-payment-method"}}) << 401
                              << o({{"message", "Missing authorization header"}});
    QTest::newRow("publishable key as token")
        << "anon"
        << ""
        << "" << o({{"action", "get-payment-method"}}) << 401 << o({{"error", "Not authenticated"}});
    QTest::newRow("no card") << "user"
                             << ""
                             << "" << o({{"action", "get-payment-method"}}) << 200
                             << o({{"paymentMethod", QJsonValue::Null}});
    // The owner has a card, but "other" sees none.
    QTest::newRow("card of another user") << "other" << visa << "" << o({{"action", "get-payment-method"}})
                                          << 200 << o({{"paymentMethod", QJsonValue::Null}});
    // The user_id in the body is ignored. cardSetUpPage shows that the card lands on the token's
    // user.
    QTest::newRow("setup session") << "user"
                                   << ""
                                   << ""
                                   << o({{"action", "create-setup-session"}, {"user_id", "someone-else"}})
                                   << 200 << o({{"url", "*"}});
    // amount_cents is given as a string, "1000", and is accepted. The hold waits for capture.
    QTest::newRow("hold") << "user" << visa << ""
                          << o({{"action", "create-payment-intent"}, {"amount_cents", "1000"},
                                 {"payment_method_id", "$PM"}})
                          << 200 << o({{"paymentIntentId", "*"}, {"status", "requires_capture"}});
    // 49 cents is one below the 50-cent minimum, and "ten" is not a number.
    QTest::newRow("hold below the minimum")
        << "user" << visa << ""
        << o({{"action", "create-payment-intent"}, {"amount_cents", "49"}, {"payment_method_id", "$PM"}})
        << 400 << o({{"error", "Amount must be at least $0.50 usd"}});
    QTest::newRow("hold of no amount")
        << "user" << visa << ""
        << o({{"action", "create-payment-intent"}, {"amount_cents", "ten"}, {"payment_method_id", "$PM"}})
        << 400 << o({{"error", "Invalid amount_cents"}});
    // The number named "declining" fails with 402 and the card's error text. paymentFunction then
    // checks that no intent was stored.
    QTest::newRow("hold on a declining card")
        << "user" << declining << ""
        << o({{"action", "create-payment-intent"}, {"amount_cents", "1000"}, {"payment_method_id", "$PM"}})
        << 402 << o({{"error", "Your card has insufficient funds."}});
    // Using the owner's card or hold as "other" is answered as not found, with 404.
    QTest::newRow("hold on another user's card")
        << "other" << visa << ""
        << o({{"action", "create-payment-intent"}, {"amount_cents", "1000"}, {"payment_method_id", "$PM"}})
        << 404 << o({{"error", "*"}});
    // complete-stake cancels (releases) the hold, while forfeit-stake captures (charges) it.
    QTest::newRow("release") << "user" << visa << "held"
                             << o({{"action", "complete-stake"}, {"payment_intent_id", "$PI"}}) << 200
                             << o({{"success", true}, {"status", "canceled"}});
    // As the card provider does, a hold no longer held is refused, its
    // status named, whether this caller resolved it before or not.
    QTest::newRow("release twice")
        << "user" << visa << "canceled" << o({{"action", "complete-stake"}, {"payment_intent_id", "$PI"}})
        << 400 << o({{"error", "You cannot cancel this PaymentIntent because it has a status of canceled."}});
    // Capturing a hold that was already captured is refused with its status named.
    QTest::newRow("charge twice")
        << "user" << visa << "succeeded" << o({{"action", "forfeit-stake"}, {"payment_intent_id", "$PI"}})
        << 400
        << o({{"error", "This PaymentIntent could not be captured because it has a status of succeeded."}});
    // Once a hold is captured or canceled, the opposite action is refused too.
    QTest::newRow("release after a charge")
        << "user" << visa << "succeeded" << o({{"action", "complete-stake"}, {"payment_intent_id", "$PI"}})
        << 400 << o({{"error", "*"}});
    QTest::newRow("charge") << "user" << visa << "held"
                            << o({{"action", "forfeit-stake"}, {"payment_intent_id", "$PI"}}) << 200
                            << o({{"success", true}, {"status", "succeeded"}});
    QTest::newRow("charge after a release")
        << "user" << visa << "canceled" << o({{"action", "forfeit-stake"}, {"payment_intent_id", "$PI"}})
        << 400 << o({{"error", "*"}});
    QTest::newRow("charge another user's hold")
        << "other" << visa << "held" << o({{"action", "forfeit-stake"}, {"payment_intent_id", "$PI"}}) << 404
        << o({{"error", "*"}});
    // Detaching the owner's card answers success. The same id used by "other" gives 404.
    QTest::newRow("detach") << "user" << visa << ""
                            << o({{"action", "detach-payment-method"}, {"payment_method_id", "$PM"}}) << 200
                            << o({{"success", true}});
    QTest::newRow("detach another user's card")
        << "other" << visa << "" << o({{"action", "detach-payment-method"}, {"payment_method_id", "$PM"}})
        << 404 << o({{"error", "*"}});
    QTest::newRow("detach without an id") << "user" << visa << "" << o({{"action", "detach-payment-method"}})
                                          << 400 << o({{"error", "Missing payment_method_id"}});
    // An unknown action is named in the error, and an empty body gives "Missing action".
    QTest::newRow("unknown action") << "user"
                                    << ""
                                    << "" << o({{"action", "refund"}}) << 400
                                    << o({{"error", "Unknown action: refund"}});
    QTest::newRow("no action") << "user"
                               << ""
                               << "" << o({}) << 400 << o({{"error", "Missing action"}});
}

void TestBackendStandin::paymentFunction()
{
    QFETCH(QString, caller);
    QFETCH(QString, card);
    QFETCH(QString, intent);
    QFETCH(QJsonObject, body);
    QFETCH(int, status);
    QFETCH(QJsonObject, expected);

    // Both users exist in every row. The card is saved through the service route for the owner,
    // using the id exactly as the session gives it.
    const QJsonValue owner = m_standin->signUpAndIn("payer@example.com");
    const QJsonValue other = m_standin->signUpAndIn("other@example.com");
    QString pm;
    QString pi;
    if (!card.isEmpty()) {
        const auto r = m_standin->service(
            "POST", "payment-methods", QJsonObject {{"user_id", owner["user"]["id"]}, {"card", card}});
        QCOMPARE(r.status, 201);
        pm = r.json()["id"].toString();
    }
    // The apikey carries a "Bearer " prefix, which apiKeyIsChecked shows is accepted.
    // Authorization is added only for a non-empty token, so the "none" row sends none.
    const auto invoke = [&](const QJsonObject &b, const QString &token) {
        Headers headers = {{"apikey", "Bearer " + BackendStandin::defaultAnonKey().toUtf8()},
            {"Content-Type", "application/json"}};
        if (!token.isEmpty())
            headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer " + token.toUtf8())));
        return m_standin->call(
            "POST", "/functions/v1/stripe", QJsonDocument(b).toJson(QJsonDocument::Compact), headers);
    };
    // The setup hold uses the owner's token on the saved card. "canceled" then applies
    // complete-stake and "succeeded" applies forfeit-stake, and each must answer 200.
    if (!intent.isEmpty()) {
        auto r = invoke(QJsonObject {{"action", "create-payment-intent"}, {"amount_cents", "1000"},
                            {"payment_method_id", pm}},
            tokenOf(owner));
        QCOMPARE(r.status, 200);
        pi = r.json()["paymentIntentId"].toString();
        if (intent != QLatin1String("held")) {
            const char *action = intent == QLatin1String("canceled") ? "complete-stake" : "forfeit-stake";
            QCOMPARE(
                invoke(QJsonObject {{"action", action}, {"payment_intent_id", pi}}, tokenOf(owner)).status,
                200);
        }
    }
    // The placeholders are replaced in place through the mutable iterator. An empty pm or pi is
    // sent when the row saved no card or made no intent.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.value() == QJsonValue("$PM"))
            it.value() = pm;
        else if (it.value() == QJsonValue("$PI"))
            it.value() = pi;
    }
    // Stays empty for "none".
    QString token;
    if (caller == QLatin1String("user"))
        token = tokenOf(owner);
    else if (caller == QLatin1String("other"))
        token = tokenOf(other);
    else if (caller == QLatin1String("anon"))
        token = BackendStandin::defaultAnonKey();
    const auto r = invoke(body, token);
    QCOMPARE(r.status, status);
    const QJsonObject answer = r.json().toObject();
    // Only the listed keys are checked, so extra keys in the answer are allowed. "*" accepts any
    // string value.
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        QVERIFY2(answer.contains(it.key()), r.body.constData());
        if (it.value() == QJsonValue("*"))
            QVERIFY(answer.value(it.key()).isString());
        else
            QCOMPARE(answer.value(it.key()), it.value());
    }
    // The two refused holds must leave no payment intent behind. These rows make no setup intent,
    // so the list must be empty.
    if (QTest::currentDataTag() == QByteArrayLiteral("hold on a declining card")
        || QTest::currentDataTag() == QByteArrayLiteral("hold below the minimum"))
        QVERIFY(m_standin->service("GET", "payments").json()["payment_intents"].toArray().isEmpty());
}

void TestBackendStandin::cardSetUpPage()
{
    const QJsonValue user = m_standin->signUpAndIn("card@example.com");
    const auto setup = [&] {
        const auto r = m_standin->api("POST", "/functions/v1/stripe",
            QJsonObject {{"action", "create-setup-session"},
                {"user_id", "B0B0B0B0-0000-4000-8000-000000000000"},
                {"success_url", "tessarwind://stripe/setup-success"},
                {"cancel_url", "tessarwind://stripe/setup-cancel"}},
            tokenOf(user));
        return QUrl(r.json()["url"].toString()).path();
    };
    // Fetches a page and returns the href of the anchor with the given id, or an empty string if
    // there is none.
    const auto link = [&](const QString &path, const QString &id) {
        const auto page = m_standin->call("GET", path);
        const auto m = QRegularExpression(QStringLiteral("id=\"%1\" href=\"([^\"]+)\"").arg(id))
                           .match(QString::fromUtf8(page.body));
        return m.hasMatch() ? m.captured(1) : QString();
    };
    // The token user's current card, or null when none is saved.
    const auto card = [&] {
        return m_standin
            ->api(
                "POST", "/functions/v1/stripe", QJsonObject {{"action", "get-payment-method"}}, tokenOf(user))
            .json()["paymentMethod"];
    };

    const QString cancelPage = setup();
    // The cancel link redirects to cancel_url and saves no card.
    auto r = m_standin->call("GET", link(cancelPage, "cancel"));
    QCOMPARE(r.status, 302);
    QCOMPARE(r.header("Location"), QByteArray("tessarwind://stripe/setup-cancel"));
    QVERIFY(card().isNull());

    const QString savePage = setup();
    // The save link redirects to success_url and saves a card ending in 4242.
    r = m_standin->call("GET", link(savePage, "save"));
    QCOMPARE(r.status, 302);
    QCOMPARE(r.header("Location"), QByteArray("tessarwind://stripe/setup-success"));
    QCOMPARE(card()["card"]["last4"].toString(), QStringLiteral("4242"));
    // A setup page works once and answers 410 afterwards. An unknown setup id gives 404.
    QCOMPARE(m_standin->call("GET", savePage).status, 410); // used once
    QCOMPARE(m_standin->call("GET", "/checkout/setup/seti_unknown").status, 404);
    // The card belongs to the token's user, not to the id in the body.
    const auto methods = m_standin->service("GET", "payments").json()["payment_methods"].toArray();
    QCOMPARE(methods.size(), 1);
    QCOMPARE(methods[0]["user_id"].toString(), user["user"]["id"].toString());
}

// A fault names a path (exact, or a prefix ending in '*'), an optional method, a status, an
// optional body (a JSON object or a raw string) and an optional times count; with no count it
// fires on every match. Each row sends three GETs. firstBody is the first answer's body, and a
// null QByteArray means it is not checked.
void TestBackendStandin::faultInjection_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<int>>("statuses"); // three requests in a row
    QTest::addColumn<QByteArray>("firstBody");

    QTest::newRow("status and JSON body, every time")
        << QJsonObject {{"path", "/rest/v1/blocklists"}, {"status", 503},
               {"body", QJsonObject {{"message", "down"}}}}
        << "/rest/v1/blocklists" << QList<int> {503, 503, 503} << QByteArray(R"({"message":"down"})");
    // times 1 makes only the first request fail, and the string body is sent as is.
    QTest::newRow("once") << QJsonObject {{"path", "/rest/v1/blocklists"}, {"status", 500}, {"body", "oops"},
        {"times", 1}} << "/rest/v1/blocklists"
                          << QList<int> {500, 200, 200} << QByteArray("oops");
    QTest::newRow("prefix") << QJsonObject {{"path", "/rest/v1/*"}, {"status", 404}, {"times", 2}}
                            << "/rest/v1/stakes" << QList<int> {404, 404, 200} << QByteArray();
    // A fault limited to POST leaves GETs alone. The anonymous read returns "[]" because no rows
    // exist.
    QTest::newRow("other method untouched")
        << QJsonObject {{"method", "POST"}, {"path", "/rest/v1/blocklists"}, {"status", 500}}
        << "/rest/v1/blocklists" << QList<int> {200, 200, 200} << QByteArray("[]");
    QTest::newRow("other path untouched")
        << QJsonObject {{"path", "/rest/v1/stakes"}, {"status", 500}} << "/rest/v1/blocklists"
        << QList<int> {200, 200, 200} << QByteArray("[]");
}

void TestBackendStandin::faultInjection()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, path);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, firstBody);
    // Installed through the service route, which answers 201.
    QCOMPARE(m_standin->service("POST", "faults", fault).status, 201);
    QList<int> seen;
    QByteArray body;
    for (int i = 0; i < statuses.size(); ++i) {
        // Anonymous GETs. Reads with no token still answer 200, so any other status here comes
        // from the fault.
        const auto r = m_standin->api("GET", path);
        seen.append(r.status);
        if (i == 0)
            body = r.body;
    }
    QCOMPARE(seen, statuses);
    // The null QByteArray of the "prefix" row skips the body check. "[]" and "oops" are real
    // expectations.
    if (!firstBody.isNull())
        QCOMPARE(body, firstBody);
    // The log marks the injected answers.
    const QJsonArray log = m_standin->service("GET", "requests").json()["requests"].toArray();
    // Service routes are not logged, so the log holds only the three GETs. In these rows every
    // non-200 answer was injected, so the fault flag must match that.
    QCOMPARE(log.size(), statuses.size());
    QCOMPARE(log[0]["status"].toInt(), statuses[0]);
    QCOMPARE(log[0]["fault"].toBool(), statuses[0] != 200);
    // DELETE faults removes all faults, and the path answers normally again.
    QCOMPARE(m_standin->service("DELETE", "faults").status, 204);
    QCOMPARE(m_standin->api("GET", path).status, 200);
}

void TestBackendStandin::delayedFault()
{
    // The fault has a delay but no status, and fires once.
    QCOMPARE(m_standin
                 ->service("POST", "faults",
                     QJsonObject {{"path", "/auth/v1/settings"}, {"delay_ms", 300}, {"times", 1}})
                 .status,
        201);
    QElapsedTimer timer;
    timer.start();
    const auto r = m_standin->api("GET", "/auth/v1/settings");
    // A delay without a status answers normally, afterwards.
    QCOMPARE(r.status, 200);
    // The settings body is the real one, and the answer came at least 300 ms after the request was
    // sent.
    QVERIFY(r.json()["external"]["google"].toBool());
    QVERIFY(timer.elapsed() >= 300);
}

// Each fault holds the next POST to blocklists for 400 ms. With a status it answers that error and
// skips the write. hold_reply does the write but withholds the answer. carry_out_late does the
// write only when the delay ends.
void TestBackendStandin::delayedAnswerAfterTheClientLeft_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<int>("status"); // what the log says was answered
    QTest::addColumn<bool>("carriedOut");
    QTest::addColumn<bool>("late"); // carried out when the delay ended

    const QJsonObject delayed {
        {"method", "POST"}, {"path", "/rest/v1/blocklists"}, {"delay_ms", 400}, {"times", 1}};
    QJsonObject error = delayed;
    error.insert("status", 503);
    error.insert("body", QJsonObject {{"message", "upstream request timeout"}});
    // The log records the 503, and no row is written.
    QTest::newRow("an error answer: not carried out") << error << 503 << false << false;
    QJsonObject lost = delayed;
    lost.insert("hold_reply", true);
    // The write happens, so the log shows 201 even though the client never gets it.
    QTest::newRow("carried out, the answer lost") << lost << 201 << true << false;
    QJsonObject late = delayed;
    late.insert("carry_out_late", true);
    // The write is also flagged late, since it happened after the delay.
    QTest::newRow("carried out late") << late << 201 << true << true;
}

void TestBackendStandin::delayedAnswerAfterTheClientLeft()
{
    QFETCH(QJsonObject, fault);
    QFETCH(int, status);
    QFETCH(bool, carriedOut);
    QFETCH(bool, late);
    const QJsonValue session = m_standin->signUpAndIn("left@example.com");
    QCOMPARE(m_standin->service("POST", "faults", fault).status, 201);

    // The client sends the request and goes before the answer.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, QUrl(m_standin->baseUrl()).port());
    QVERIFY(socket.waitForConnected(5000));
    const QByteArray body = QJsonDocument(
        QJsonObject {{"user_id", session["user"]["id"]},
            {"name", "left"}}).toJson(QJsonDocument::Compact);
    // A hand-written HTTP/1.1 request whose Content-Length equals the body size, so the whole
    // request is on the wire at once.
    socket.write("POST /rest/v1/blocklists HTTP/1.1\r\nHost: x\r\napikey: "
        + BackendStandin::defaultAnonKey().toUtf8() + "\r\nAuthorization: Bearer " + tokenOf(session).toUtf8()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\n\r\n" + body);
    const auto logged = [this] { return m_standin->service("GET", "requests").json()["requests"].toArray(); };
    // The POST is logged when it arrives, before its answer, so two entries (sign-in and this
    // POST) mean it is waiting. Only then is the socket dropped.
    QTRY_COMPARE_WITH_TIMEOUT(logged().size(), 2, 5000); // the sign-in, this one
    socket.abort();
    // Another request comes while it waits.
    QCOMPARE(m_standin->api("GET", "/auth/v1/settings").status, 200);

    // While the POST waits, another request is served and logged as entry 2. Once entry 1 shows
    // its final status: fault is set only when the write was skipped, and a late write's done_seq
    // is one past the settings request's seq.
    QTRY_COMPARE_WITH_TIMEOUT(logged().at(1)["status"].toInt(), status, 5000);
    const QJsonArray log = logged();
    QCOMPARE(log[1]["fault"].toBool(), !carriedOut);
    QCOMPARE(log[1]["late"].toBool(), late);
    if (late)
        QCOMPARE(log[1]["done_seq"].toInteger(), log[2]["seq"].toInteger() + 1);
    // The row exists only when the write was carried out.
    QCOMPARE(m_standin->service("GET", "rows/blocklists").json().toArray().size(), carriedOut ? 1 : 0);
}

void TestBackendStandin::requestLogLeavesSecretsOut()
{
    // A distinctive password, so that its absence from the log can be checked by substring.
    const QJsonValue session = m_standin->signUpAndIn("log@example.com", "very-secret-password");
    m_standin->api("POST", "/auth/v1/token?grant_type=refresh_token",
        QJsonObject {{"refresh_token", session["refresh_token"]}});
    m_standin->api("GET", "/rest/v1/blocklists?name=eq." + enc("a&b"), {}, tokenOf(session));
    // None of the three secrets (password, refresh token, access token) appears anywhere in the
    // log text.
    const auto r = m_standin->service("GET", "requests");
    QVERIFY(!r.body.contains("very-secret-password"));
    QVERIFY(!r.body.contains(session["refresh_token"].toString().toUtf8()));
    QVERIFY(!r.body.contains(tokenOf(session).toUtf8()));
    const QJsonArray log = r.json()["requests"].toArray();
    // Three entries: the sign-in from signUpAndIn, the refresh and the REST read. Password and
    // refresh_token are replaced by "[redacted]" while email stays.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log[0]["body"]["password"].toString(), QStringLiteral("[redacted]"));
    QCOMPARE(log[0]["body"]["email"].toString(), QStringLiteral("log@example.com"));
    QCOMPARE(log[1]["body"]["refresh_token"].toString(), QStringLiteral("[redacted]"));
    // query keeps the raw encoded text. params holds decoded [name, value] pairs, so the first
    // pair's value is "eq.a&b".
    QCOMPARE(log[2]["query"].toString(), QStringLiteral("name=eq.a%26b"));
    QCOMPARE(log[2]["params"][0][1].toString(), QStringLiteral("eq.a&b"));
    // caller names the token's user as "user:" plus the id as the session gives it. The apikey
    // header is logged as sent.
    QCOMPARE(log[2]["caller"].toString(), "user:" + session["user"]["id"].toString());
    QCOMPARE(log[2]["headers"]["apikey"].toString(), BackendStandin::defaultAnonKey());
    QCOMPARE(log[2]["status"].toInt(), 200);
    // DELETE requests empties the log.
    QCOMPARE(m_standin->service("DELETE", "requests").status, 204);
    QVERIFY(m_standin->service("GET", "requests").json()["requests"].toArray().isEmpty());
}

void TestBackendStandin::testRoutesNeedTheServiceKey()
{
    // Test routes refuse no credentials, a wrong bearer and the publishable key alike.
    QCOMPARE(m_standin->call("GET", "/__standin/requests").status, 401);
    QCOMPARE(
        m_standin->call("GET", "/__standin/requests", {}, {{"Authorization", "Bearer wrong"}}).status, 401);
    QCOMPARE(
        m_standin
            ->call("POST", "/__standin/reset", {}, {{"apikey", BackendStandin::defaultAnonKey().toUtf8()}})
            .status,
        401);

    // A separate instance on a free port, started with the service-key variable removed from its
    // environment.
    QProcess plain;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TESSARWIND_STANDIN_SERVICE_KEY"));
    plain.setProcessEnvironment(env);
    plain.start(BackendStandin::program(), {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(plain.waitForReadyRead(10000));
    // The first output line announces the base URL. mid(13) drops the 13 characters of "listening
    // on ".
    const QString line = QString::fromUtf8(plain.readLine()).trimmed();
    QVERIFY(line.startsWith(QStringLiteral("listening on http://127.0.0.1:")));
    QNetworkAccessManager nam;
    QNetworkReply *reply = nam.get(QNetworkRequest(QUrl(line.mid(13) + "/__standin/requests")));
    QVERIFY(QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000));
    // Without a service key the test routes do not exist.
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    // The reply is deleted by hand once it is finished.
    delete reply;
    // Ends the extra instance and waits up to 3 s for it to exit.
    plain.terminate();
    plain.waitForFinished(3000);
}

void TestBackendStandin::oversizedBodiesAreRefused()
{
    const QJsonValue session = m_standin->signUpAndIn("big@example.com");
    const Headers headers {{"apikey", BackendStandin::defaultAnonKey().toUtf8()},
        {"Authorization", "Bearer " + tokenOf(session).toUtf8()}, {"Content-Type", "application/json"}};
    // One site string of 3 × 1024 × 1024 = 3,145,728 'a' bytes, so the body is a little over 3
    // MiB.
    const QByteArray sites = "[\"" + QByteArray(3 * 1024 * 1024, 'a') + "\"]";
    const QByteArray body = R"({"user_id":")" + session["user"]["id"].toString().toUtf8()
        + R"(","name":"x","sites":)" + sites + "}";
    const auto refused = m_standin->call("POST", "/rest/v1/blocklists", body, headers);
    // The refusal is 413 with a message, and the anonymous read afterwards shows nothing was
    // inserted.
    QCOMPARE(refused.status, 413);
    QVERIFY(refused.json()["message"].isString());
    QVERIFY(m_standin->api("GET", "/rest/v1/blocklists", {}, tokenOf(session)).json().toArray().isEmpty());

    // The log keeps that it came, not what it carried.
    const auto log = m_standin->service("GET", "requests");
    // The log stays under 64 KiB, so the big body was not copied into it.
    QVERIFY(log.body.size() < 64 * 1024);
    const QJsonArray entries = log.json()["requests"].toArray();
    // Finds the refused POST among the entries and checks it was logged with 413.
    const auto post = std::find_if(entries.begin(), entries.end(), [](const QJsonValue &entry) {
        return entry["method"].toString() == QLatin1String("POST")
            && entry["path"].toString() == QLatin1String("/rest/v1/blocklists");
    });
    QVERIFY(post != entries.end());
    QCOMPARE(post->toObject().value("status").toInt(), 413);
}

void TestBackendStandin::oversizedBodyIsRefusedBeforeItIsRead_data()
{
    // true sends the body in chunked framing, and false declares a Content-Length.
    QTest::addColumn<bool>("chunked"); // else a declared length
    QTest::newRow("declared length") << false;
    QTest::newRow("chunked") << true;
}

void TestBackendStandin::oversizedBodyIsRefusedBeforeItIsRead()
{
    QFETCH(bool, chunked);
    const QUrl base(m_standin->baseUrl());
    QTcpSocket socket;
    socket.connectToHost(base.host(), quint16(base.port()));
    QVERIFY(socket.waitForConnected(10000));
    QByteArray received;
    // Appends everything read until the text appears, giving up after 20 s.
    const auto answered = [&](const QByteArray &what) {
        return QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return received.contains(what);
            },
            20000);
    };

    // A small chunked request first: the next one on the connection is found.
    socket.write("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    // A small chunked POST to "/" (one 5-byte chunk and the final 0 chunk) must be answered. That
    // shows chunked framing is parsed, so the next request on this connection is found.
    QVERIFY(answered("backend stand-in\n"));
    received.clear();

    // The head has no closing blank line yet. Each branch adds its own framing header and that
    // line.
    const QByteArray head = "POST /rest/v1/blocklists HTTP/1.1\r\nHost: x\r\napikey: "
        + BackendStandin::defaultAnonKey().toUtf8() + "\r\nContent-Type: application/json\r\n";
    if (chunked) {
        // 1 MiB and one chunk more, and never the last chunk.
        socket.write(head + "Transfer-Encoding: chunked\r\n\r\n");
        // 0x10000 = 65,536 bytes per chunk. Sixteen chunks make exactly 1 MiB and the seventeenth
        // passes it, with no final chunk ever sent.
        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'a') + "\r\n";
        for (int i = 0; i < 17; ++i)
            socket.write(chunk);
    } else {
        // 512 MiB announced, none of it sent.
        socket.write(head + "Content-Length: 536870912\r\n\r\n");
    }
    // 536,870,912 bytes (512 MiB) are announced and none are sent. Either way the 413 must come
    // without the rest of the body arriving.
    QVERIFY2(answered("\r\n\r\n"), received.constData());
    QVERIFY2(received.startsWith("HTTP/1.1 413 "), received.constData());
    QVERIFY(received.contains("Connection: close"));
    // The sender is told the connection ends.
    QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 20000);

    // The refused request is the last log entry, with status 413.
    const QJsonArray entries = m_standin->service("GET", "requests").json()["requests"].toArray();
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.last()["path"].toString(), QStringLiteral("/rest/v1/blocklists"));
    QCOMPARE(entries.last()["status"].toInt(), 413);
}

void TestBackendStandin::requestLogIsBounded()
{
    // Oldest entries go first once the log is full.
    const int sent = 1100;
    // 1100 requests with distinct query strings, so each log entry can be told apart.
    for (int i = 0; i < sent; ++i)
        QCOMPARE(m_standin->api("GET", QStringLiteral("/auth/v1/settings?n=%1").arg(i)).status, 200);
    const QJsonArray log = m_standin->service("GET", "requests").json()["requests"].toArray();
    // At least 100 entries are kept and some were dropped. The newest, n=1099, is still last, so
    // the oldest entries were the ones removed.
    QVERIFY(log.size() >= 100);
    QVERIFY(log.size() < sent);
    QCOMPARE(log.last()["query"].toString(), QStringLiteral("n=%1").arg(sent - 1));
}

void TestBackendStandin::databaseFilesArePrivate()
{
    // Returns the permission bits, or 0 when stat fails, so a missing file fails the comparison
    // instead of passing.
    const auto modeOf = [](const QString &path) {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
    };
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("state/backend"));
    const QString db = folder + QStringLiteral("/standin.db");
    {
        // Leaving the enclosing block destroys this instance before the permissions are changed
        // below.
        BackendStandin standin({QStringLiteral("--db"), db});
        QVERIFY(standin.start());
        // The write from signing up makes the "-wal" and "-shm" companion files appear, so all
        // three files can be checked.
        standin.signUpAndIn("private@example.com");
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("state"))), 0700u);
        QCOMPARE(modeOf(folder), 0700u);
        for (const QString &path : {db, db + "-wal", db + "-shm"})
            QVERIFY2(modeOf(path) == 0600u,
                qPrintable(QStringLiteral("%1: %2").arg(path).arg(modeOf(path), 0, 8)));
    }
    // A database an earlier run left readable is narrowed when opened again.
    QVERIFY(QFile::setPermissions(db,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The database was widened to 0644 above. Opening it again must narrow it back to 0600.
    BackendStandin again({QStringLiteral("--db"), db});
    QVERIFY(again.start());
    QCOMPARE(modeOf(db), 0600u);
}

// A test main without a GUI application. The core event loop still drives the network replies, the
// process waits and qWaitFor.
QTEST_GUILESS_MAIN(TestBackendStandin)
#include "tst_backendstandin.moc"
