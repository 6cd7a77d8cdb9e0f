/*
 * Tests how SupabaseService reads dates, microsecond timestamps, stake rows and the replies of the
 * payment edge function, checking each against expected text. Date and stake cases call static
 * members directly. Payment cases run a real service against a FakeHttpServer whose handler
 * returns a fixed status and body. Each Result is rendered into one comparable string ("ok:…",
 * "card:…", "no card", "error:…"). init() pins Clock to the current UTC time before every test and
 * cleanup() releases it, so a test that sets or advances the clock cannot leak into the next. A
 * session JSON written into a MemoryAuthSessionStore under BackendClient::kSessionKey stands for a
 * signed-in user.
 */
#include "platform/AuthSessionStore.h"
#include "platform/Clock.h"
#include "services/SupabaseService.h"
#include "support/Await.h"
#include "support/FakeHttpServer.h"
#include "support/StdoutCapture.h"

#include <QJsonDocument>
#include <QTest>
#include <QUuid>

namespace {

// Whole seconds by Clock, so it follows Clock::setNow and Clock::advance; integer division
// truncates, e.g. 1740837909750 ms gives 1740837909.
qint64 nowSecs()
{
    return Clock::nowMSecsSinceEpoch() / 1000;
}

// The refresh token is derived from the access token, e.g. "stale" gives "refresh-stale", so every
// session built here is distinct. expires_at is absolute epoch seconds and is what the refresh
// test pushes into the past.
QJsonObject sessionJson(const QString &access, qint64 expiresAt)
{
    return QJsonObject {
        {QStringLiteral("access_token"), access},
        {QStringLiteral("refresh_token"), QStringLiteral("refresh-") + access},
        {QStringLiteral("expires_in"), 3600},
        {QStringLiteral("expires_at"), double(expiresAt)},
        {QStringLiteral("user"),
            QJsonObject {{QStringLiteral("id"), QStringLiteral("0b6f4a44-2f6e-4d5a-9a43-5e0c2a7d9c11")}}},
    };
}

// With no session the store stays empty, so the service starts signed out and its requests carry
// no authorization header. The store is moved into the service. The fixed publishable key is what
// the apikey header is later checked against.
std::unique_ptr<SupabaseService> serviceFor(
    const FakeHttpServer &server, std::optional<QJsonObject> session = {})
{
    auto store = std::make_unique<MemoryAuthSessionStore>();
    if (session)
        store->store(BackendClient::kSessionKey, QJsonDocument(*session).toJson());
    return std::make_unique<SupabaseService>(
        BackendSettings {server.url(), QStringLiteral("sb_publishable_TestKey")}, std::move(store));
}

// Reads error(), so it is only called on a failed result; the "error:" prefix matches the expected
// columns of the data tables.
template <typename T> QString errorText(const Result<T, SupabaseServiceError> &result)
{
    return QStringLiteral("error:") + result.error().description();
}

// Pairs come out in the map's own iteration order, and the expected strings rely on it: the
// "values of every kind" row expects the keys alphabetically (b, f, n, paymentIntentId, t). An
// empty map renders as "ok:".
QString render(const Result<SupabaseService::StringMap, SupabaseServiceError> &result)
{
    if (!result)
        return errorText(result);
    QStringList pairs;
    for (auto it = result.value().constBegin(); it != result.value().constEnd(); ++it)
        pairs.append(it.key() + QLatin1Char('=') + it.value());
    return QStringLiteral("ok:") + pairs.join(QLatin1Char(','));
}

// The first arg() call fills %1 and %2 with brand and last4. Each later arg() fills the next
// lowest marker, so a saved card reads "card:visa/4242/12/2030/pm_1".
QString render(const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &result)
{
    if (!result)
        return errorText(result);
    if (!result.value())
        return QStringLiteral("no card");
    const PaymentMethodInfo &card = *result.value();
    return QStringLiteral("card:%1/%2/%3/%4/%5")
        .arg(card.brand, card.last4)
        .arg(card.expMonth)
        .arg(card.expYear)
        .arg(card.stripePaymentMethodId);
}

// A failure also shows the error's domain and code, e.g. "error:boom [StripeService -1]", so the
// table can tell a Stripe-domain error from a "[SupabaseService 0]" one with the same text.
QString render(const Result<Nothing, SupabaseServiceError> &result)
{
    if (!result)
        return errorText(result) + QStringLiteral(" [") + result.error().domain() + QLatin1Char(' ')
            + QString::number(result.error().code()) + QLatin1Char(']');
    return QStringLiteral("ok");
}

// Only a prefix: these rows are compared with startsWith, so anything the service adds after this
// text is not pinned.
const char *kNotJson = "error:The payment function's answer is not JSON";

} // namespace

class TestSupabaseReplies : public QObject
{
    Q_OBJECT

private slots:
    // Tests that need a particular moment call Clock::setNow again; cleanup() undoes either.
    void init() { Clock::setNow(QDateTime::currentDateTimeUtc()); }
    void cleanup() { Clock::reset(); }

    void parseDateTriesFourReadings_data();
    void parseDateTriesFourReadings();
    void backendTimeTextIsUtcWithoutFraction();
    void timeStampsKeepTheirMicroseconds_data();
    void timeStampsKeepTheirMicroseconds();
    void stakeFromRow_data();
    void stakeFromRow();
    void paymentFunctionReplies_data();
    void paymentFunctionReplies();
    void paymentRequestCarriesTheKeyAndTheSessionToken();
    void paymentRequestRefreshesAnExpiredSessionFirst();
    void paymentFunctionUnreachableIsAFailure();
};

// Accepted shapes by these rows: a "T" form with Z or a colon offset and any fraction, or a space
// form with a colon-less offset and either no fraction or exactly six digits. A fraction is cut to
// milliseconds, so .123456 becomes 123 ms and .5 becomes 500 ms.
void TestSupabaseReplies::parseDateTriesFourReadings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected"); // invalid: nothing

    // Every accepted row equals this instant once converted, e.g. 15:05:09.5+01:00 is
    // 14:05:09.500Z and 09:35:09-04:30 is 14:05:09Z.
    const QDateTime base(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC);
    QTest::addRow("fraction, Z") << "2025-03-01T14:05:09.123Z" << base.addMSecs(123);
    QTest::addRow("fraction of six digits, offset")
        << "2025-03-01T14:05:09.123456+00:00" << base.addMSecs(123);
    QTest::addRow("fraction, positive offset") << "2025-03-01T15:05:09.5+01:00" << base.addMSecs(500);
    QTest::addRow("no fraction, Z") << "2025-03-01T14:05:09Z" << base;
    QTest::addRow("no fraction, negative offset") << "2025-03-01T09:35:09-04:30" << base;
    QTest::addRow("space, offset without colon") << "2025-03-01 14:05:09+0000" << base;
    QTest::addRow("space, six fraction digits") << "2025-03-01 14:05:09.123456+0000" << base.addMSecs(123);
    QTest::addRow("space, other offset") << "2025-03-01 16:05:09+0200" << base;
    QTest::addRow("empty") << "" << QDateTime();
    QTest::addRow("date alone") << "2025-03-01" << QDateTime();
    QTest::addRow("no offset") << "2025-03-01T14:05:09" << QDateTime();
    // The space form is strict: a colon in its offset, or a three-digit fraction, makes the whole
    // text unreadable.
    QTest::addRow("space with colon offset") << "2025-03-01 14:05:09+00:00" << QDateTime();
    QTest::addRow("space, three fraction digits") << "2025-03-01 14:05:09.123+0000" << QDateTime();
    QTest::addRow("month 13") << "2025-13-01T14:05:09Z" << QDateTime();
    QTest::addRow("hour 25") << "2025-03-01T25:05:09Z" << QDateTime();
    QTest::addRow("trailing text") << "2025-03-01T14:05:09Zjunk" << QDateTime();
}

// An invalid expected value means parseDate must return nothing. Valid ones are compared as epoch
// milliseconds, so the offset a result carries does not matter.
void TestSupabaseReplies::parseDateTriesFourReadings()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    const auto parsed = SupabaseService::parseDate(text);
    if (!expected.isValid()) {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed);
    QCOMPARE(parsed->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

// 15:05:09.750 at +01:00 must print as 14:05:09Z: converted to UTC, with the 750 ms dropped rather
// than rounded up. The text must then read back through parseDate to the same whole second.
void TestSupabaseReplies::backendTimeTextIsUtcWithoutFraction()
{
    Clock::setNow(QDateTime(QDate(2025, 3, 1), QTime(15, 5, 9, 750), Qt::OffsetFromUTC, 3600));
    QCOMPARE(SupabaseService::backendTimeText(), QStringLiteral("2025-03-01T14:05:09Z"));
    QCOMPARE(SupabaseService::parseDate(SupabaseService::backendTimeText())->toMSecsSinceEpoch(),
        QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC).toMSecsSinceEpoch());
}

// Microseconds since the epoch. "second" is 14:05:09Z in epoch seconds times 1,000,000. Nine
// digits are cut to six (.123456789 gives +123456), three are padded (.123 gives +123000), and
// 16:05:09+02:00 lands on the same second.
void TestSupabaseReplies::timeStampsKeepTheirMicroseconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("micros"); // -1: nothing

    const qint64 second
        = QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC).toSecsSinceEpoch() * 1'000'000;
    QTest::addRow("six digits, Z") << "2025-03-01T14:05:09.123456Z" << second + 123456;
    // As the database answers what was sent with Z.
    QTest::addRow("six digits, offset") << "2025-03-01T14:05:09.123456+00:00" << second + 123456;
    // Same millisecond as the row above but one microsecond later, a difference parseDate alone
    // would lose.
    QTest::addRow("same millisecond, other microsecond")
        << "2025-03-01T14:05:09.123457+00:00" << second + 123457;
    QTest::addRow("three digits") << "2025-03-01T14:05:09.123Z" << second + 123000;
    QTest::addRow("nine digits") << "2025-03-01T14:05:09.123456789Z" << second + 123456;
    QTest::addRow("no fraction, other offset") << "2025-03-01T16:05:09+02:00" << second;
    QTest::addRow("space, six digits") << "2025-03-01 14:05:09.000001+0000" << second + 1;
    QTest::addRow("not a time") << "2025-03-01" << qint64(-1);
}

// -1 marks "nothing" on both sides through value_or, so a missing parse and a missing expectation
// compare equal.
void TestSupabaseReplies::timeStampsKeepTheirMicroseconds()
{
    QFETCH(QString, text);
    QFETCH(qint64, micros);
    const std::optional<qint64> parsed = SupabaseService::parseMicros(text);
    QCOMPARE(parsed.value_or(-1), micros);
}

// "printed" is the exact console output of the first parse, empty for none. In "expected", "now"
// means the Clock::now() fallback, "-" means no resolved_at, and "fresh" means a generated id that
// the test checks.
void TestSupabaseReplies::stakeFromRow_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("expected"); // id|status|createdAt|resolvedAt, or "error:..."
    QTest::addColumn<QString>("printed");

    // created_at keeps six fraction digits but is shown here to the millisecond by ISODateWithMs.
    // resolved_at uses the space form with a colon-less offset.
    QTest::addRow("complete") << QByteArray(
        R"({"id":"S1","user_id":"u","payment_intent_id":"pi","amount_cents":500,"status":"returned","is_trial":false,"created_at":"2025-03-01T14:05:09.123456+00:00","resolved_at":"2025-03-02 10:00:00+0000","platform":"ios"})")
                              << "S1|returned|2025-03-01T14:05:09.123Z|2025-03-02T10:00:00.000Z"
                              << "";
    QTest::addRow("no id: a fresh one") << QByteArray(
        R"({"user_id":"u","amount_cents":5,"status":"authorized","is_trial":true,"created_at":"2025-03-01T14:05:09Z"})")
                                        << "fresh|authorized|2025-03-01T14:05:09.000Z|-"
                                        << "";
    // A status text the service does not know is read as authorized.
    QTest::addRow("status of no known kind") << QByteArray(
        R"({"id":"S2","user_id":"u","amount_cents":5,"status":"paused","is_trial":true,"created_at":"2025-03-01T14:05:09Z"})")
                                             << "S2|authorized|2025-03-01T14:05:09.000Z|-"
                                             << "";
    // A missing, null or unreadable created_at does not fail the row: it falls back to
    // Clock::now() and prints one warning with the value, "nil" when it is missing or null.
    QTest::addRow("created_at missing")
        << QByteArray(R"({"id":"S3","user_id":"u","amount_cents":5,"status":"authorized","is_trial":true})")
        << "S3|authorized|now|-"
        << "SupabaseService: WARNING - Failed to parse stake created_at: nil";
    QTest::addRow("created_at null") << QByteArray(
        R"({"id":"S4","user_id":"u","amount_cents":5,"status":"authorized","is_trial":true,"created_at":null})")
                                     << "S4|authorized|now|-"
                                     << "SupabaseService: WARNING - Failed to parse stake created_at: nil";
    QTest::addRow("created_at unreadable") << QByteArray(
        R"({"id":"S5","user_id":"u","amount_cents":5,"status":"authorized","is_trial":true,"created_at":"yesterday"})")
                                           << "S5|authorized|now|-"
                                           << "SupabaseService: WARNING - Failed to parse stake created_at: "
                                              "yesterday";
    // Unlike created_at, an unreadable resolved_at gives no value and prints nothing.
    QTest::addRow("resolved_at unreadable: quietly nothing") << QByteArray(
        R"({"id":"S6","user_id":"u","amount_cents":5,"status":"removed","is_trial":true,"created_at":"2025-03-01T14:05:09Z","resolved_at":"soon"})")
                                                             << "S6|removed|2025-03-01T14:05:09.000Z|-"
                                                             << "";
    // user_id, amount_cents and is_trial are required. Being missing, of the wrong JSON type or
    // null fails the whole row, and the message names the column.
    QTest::addRow("user_id missing") << QByteArray(
        R"({"id":"S7","amount_cents":5,"status":"authorized","is_trial":true})")
                                     << "error:Unreadable stakes row: the column \"user_id\" is missing"
                                     << "";
    QTest::addRow("amount as text")
        << QByteArray(R"({"id":"S8","user_id":"u","amount_cents":"5","status":"authorized","is_trial":true})")
        << "error:Unreadable stakes row: the column \"amount_cents\" has the wrong type"
        << "";
    QTest::addRow("is_trial null") << QByteArray(
        R"({"id":"S9","user_id":"u","amount_cents":5,"status":"authorized","is_trial":null})")
                                   << "error:Unreadable stakes row: the column \"is_trial\" is null"
                                   << "";
    // Both amount_cents and is_trial are also bad here, but the message names only user_id, the
    // first column read.
    QTest::addRow("two columns unreadable: the first read is named")
        << QByteArray(R"({"id":"S10","amount_cents":"5","status":"authorized","is_trial":null})")
        << "error:Unreadable stakes row: the column \"user_id\" is missing"
        << "";
}

// The clock is pinned far from every row's time so the "now" fallback cannot be mistaken for a
// parsed date. The row is parsed twice inside the capture, but only the first parse's lines are
// kept. The second parse serves to show that a generated id differs from call to call.
void TestSupabaseReplies::stakeFromRow()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, expected);
    QFETCH(QString, printed);
    Clock::setNow(QDateTime(QDate(2025, 6, 1), QTime(8, 0), Qt::UTC));
    const QJsonObject object = QJsonDocument::fromJson(row).object();

    QStringList lines;
    std::optional<Result<Stake, SupabaseServiceError>> first, second;
    {
        StdoutCapture console;
        first = SupabaseService::stake(object);
        lines = console.lines();
        second = SupabaseService::stake(object);
    }
    QCOMPARE(lines.join(QLatin1Char('\n')), printed);
    if (expected.startsWith(QLatin1String("error:"))) {
        QVERIFY(!first->ok());
        QCOMPARE(QStringLiteral("error:") + first->error().description(), expected);
        return;
    }
    QVERIFY(first->ok());
    const Stake &stake = first->value();
    // Matching Clock::now() exactly identifies the fallback. Anything else is printed in UTC to
    // the millisecond.
    auto text = [](const QDateTime &moment) {
        return moment == Clock::now() ? QStringLiteral("now") : moment.toUTC().toString(Qt::ISODateWithMs);
    };
    // A generated id must parse as a UUID, be all upper case, and differ from the second parse's
    // id. If any check fails the id becomes "bad id" and the comparison below fails.
    // second->value() is read only here, where the row is readable.
    const QString id = expected.section(QLatin1Char('|'), 0, 0) == QLatin1String("fresh")
        ? (QUuid(stake.id).isNull() || stake.id != stake.id.toUpper() || stake.id == second->value().id
                ? QStringLiteral("bad id")
                : QStringLiteral("fresh"))
        : stake.id;
    const QString got = QStringList {id, stake.status.rawValue(), text(stake.createdAt),
        stake.resolvedAt ? text(*stake.resolvedAt) : QStringLiteral("-")}
                            .join(QLatin1Char('|'));
    QCOMPARE(got, expected);
    QCOMPARE(stake.userId, QStringLiteral("u"));
}

// Each row holds one reply and the expected rendering of three calls that all receive it. Under a
// non-2xx status, callEdgeFunction and getPaymentMethod give "HTTP <status>: <body>".
// detachPaymentMethod gives the reply's error string under StripeService -1 when there is one,
// else the HTTP text under SupabaseService 0. A 2xx reply with a string "error" fails as well.
void TestSupabaseReplies::paymentFunctionReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("call"); // callEdgeFunction
    QTest::addColumn<QString>("card"); // getPaymentMethod
    QTest::addColumn<QString>("detach"); // detachPaymentMethod

    const QByteArray card
        = R"({"paymentMethod":{"id":"pm_1","card":{"brand":"visa","last4":"4242","exp_month":12,"exp_year":2030}}})";
    const QString httpPrefix = QStringLiteral("error:Edge function error: HTTP ");

    QTest::addRow("401 with an error text")
        << 401 << QByteArray(R"({"error":"Unauthorized"})") << httpPrefix + R"(401: {"error":"Unauthorized"})"
        << httpPrefix + R"(401: {"error":"Unauthorized"})"
        << "error:Unauthorized [StripeService -1]";
    QTest::addRow("200 with an error text")
        << 200 << QByteArray(R"({"error":"Card declined"})") << "error:Edge function error: Card declined"
        << "error:Edge function error: Card declined"
        << "error:Card declined [StripeService -1]";
    // An empty array fails only callEdgeFunction; to the other two it reads as no card and a done
    // removal.
    QTest::addRow("200 with an empty array")
        << 200 << QByteArray("[]") << "error:No data returned from Supabase"
        << "no card"
        << "ok";
    QTest::addRow("200 with an empty body") << 200 << QByteArray() << kNotJson << kNotJson << kNotJson;
    QTest::addRow("200 with a bare scalar") << 200 << QByteArray("5") << kNotJson << kNotJson << kNotJson;
    // Null, array and object values are left out of the map, while booleans and numbers become
    // text, so "f":1.5 gives f=1.5.
    QTest::addRow("200 with values of every kind")
        << 200
        << QByteArray(
               R"({"paymentIntentId":"pi_1","n":42,"f":1.5,"b":false,"t":true,"z":null,"a":[1],"o":{}})")
        << "ok:b=false,f=1.5,n=42,paymentIntentId=pi_1,t=true"
        << "no card"
        << "ok";
    QTest::addRow("201 reads like 200")
        << 201 << QByteArray(R"({"paymentIntentId":"pi_2"})") << "ok:paymentIntentId=pi_2"
        << "no card"
        << "ok";
    QTest::addRow("a saved card") << 200 << card << "ok:"
                                  << "card:visa/4242/12/2030/pm_1"
                                  << "ok";
    QTest::addRow("no saved card") << 200 << QByteArray(R"({"paymentMethod":null})") << "ok:"
                                   << "no card"
                                   << "ok";
    // A card with a missing or wrongly typed field counts as no card at all, not as an error.
    QTest::addRow("card without last4")
        << 200
        << QByteArray(
               R"({"paymentMethod":{"id":"pm_1","card":{"brand":"visa","exp_month":12,"exp_year":2030}}})")
        << "ok:"
        << "no card"
        << "ok";
    QTest::addRow("expiry month as text")
        << 200
        << QByteArray(
               R"({"paymentMethod":{"id":"pm_1","card":{"brand":"visa","last4":"4242","exp_month":"12","exp_year":2030}}})")
        << "ok:"
        << "no card"
        << "ok";
    // "error" counts only as text: the number 5 is an ordinary value.
    QTest::addRow("error that is not text") << 200 << QByteArray(R"({"error":5})") << "ok:error=5"
                                            << "no card"
                                            << "ok";
    // A refused request is never "no card on file", and a refused removal
    // never a removed card.
    QTest::addRow("500 with an error text")
        << 500 << QByteArray(R"({"error":"boom"})") << httpPrefix + R"(500: {"error":"boom"})"
        << httpPrefix + R"(500: {"error":"boom"})"
        << "error:boom [StripeService -1]";
    QTest::addRow("404 with an empty object")
        << 404 << QByteArray("{}") << httpPrefix + "404: {}" << httpPrefix + "404: {}"
        << httpPrefix + "404: {} [SupabaseService 0]";
    QTest::addRow("502 with a page") << 502 << QByteArray("<html>Bad Gateway</html>")
                                     << httpPrefix + "502: <html>Bad Gateway</html>"
                                     << httpPrefix + "502: <html>Bad Gateway</html>"
                                     << httpPrefix + "502: <html>Bad Gateway</html> [SupabaseService 0]";
    // A body that is not UTF-8 shows as "Unknown error". An empty body leaves nothing after "500:
    // ", hence the two spaces before the bracket in the detach column.
    QTest::addRow("500 with a body that is not UTF-8")
        << 500 << QByteArray("\xff\xfe\xfd") << httpPrefix + "500: Unknown error"
        << httpPrefix + "500: Unknown error" << httpPrefix + "500: Unknown error [SupabaseService 0]";
    QTest::addRow("500 with an empty body")
        << 500 << QByteArray()
        << httpPrefix + "500: " << httpPrefix + "500: " << httpPrefix + "500:  [SupabaseService 0]";
}

// One server answers all three calls with the same reply. The session stays valid for an hour, so
// no refresh request is mixed in. awaitValue waits for each result in turn.
void TestSupabaseReplies::paymentFunctionReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, call);
    QFETCH(QString, card);
    QFETCH(QString, detach);

    FakeHttpServer server;
    server.setHandler([&](const FakeHttpServer::Request &) { return FakeHttpServer::Reply {status, body}; });
    auto service = serviceFor(server, sessionJson(QStringLiteral("access"), nowSecs() + 3600));

    const QString gotCall
        = render(awaitValue(service->callEdgeFunction(QStringLiteral("create-payment-intent"),
            {{QStringLiteral("amount_cents"), QStringLiteral("500")},
                {QStringLiteral("payment_method_id"), QStringLiteral("pm_1")}})));
    const QString gotCard = render(awaitValue(service->getPaymentMethod()));
    const QString gotDetach = render(awaitValue(service->detachPaymentMethod(QStringLiteral("pm_1"))));
    // Not-JSON rows pin only the shared prefix of each answer.
    if (call == QLatin1String(kNotJson)) {
        QVERIFY2(gotCall.startsWith(call), qPrintable(gotCall));
        QVERIFY2(gotCard.startsWith(card), qPrintable(gotCard));
        QVERIFY2(gotDetach.startsWith(detach), qPrintable(gotDetach));
        return;
    }
    QCOMPARE(gotCall, call);
    QCOMPARE(gotCard, card);
    QCOMPARE(gotDetach, detach);
}

// Two services share one server, so its log holds the signed-in request and then the signed-out
// one, in that order.
void TestSupabaseReplies::paymentRequestCarriesTheKeyAndTheSessionToken()
{
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Reply {200, "{}"}; });

    auto signedIn = serviceFor(server, sessionJson(QStringLiteral("access-1"), nowSecs() + 3600));
    QVERIFY(awaitValue(signedIn->callEdgeFunction(QStringLiteral("complete-stake"),
                           {{QStringLiteral("payment_intent_id"), QStringLiteral("pi_1")},
                               {QStringLiteral("action"), QStringLiteral("forfeit-stake")}}))
                .ok());
    auto signedOut = serviceFor(server);
    QVERIFY(awaitValue(signedOut->detachPaymentMethod(QStringLiteral("pm_9"))).ok());

    QCOMPARE(server.requests().size(), 2);
    const auto &first = server.requests().at(0);
    QCOMPARE(first.method, QByteArray("POST"));
    // Every payment action goes to the same "stripe" function; the action travels in the body.
    QCOMPARE(first.target, QByteArray("/functions/v1/stripe"));
    QCOMPARE(first.headers.value("content-type"), QByteArray("application/json"));
    // The publishable key travels in the apikey header with a "Bearer " prefix, and the session's
    // access token travels in authorization.
    QCOMPARE(first.headers.value("apikey"), QByteArray("Bearer sb_publishable_TestKey"));
    QCOMPARE(first.headers.value("authorization"), QByteArray("Bearer access-1"));
    // The action argument wins over an "action" among the parameters.
    QCOMPARE(QJsonDocument::fromJson(first.body).object(),
        (QJsonObject {{QStringLiteral("action"), QStringLiteral("complete-stake")},
            {QStringLiteral("payment_intent_id"), QStringLiteral("pi_1")}}));

    // Signed out, the key is still sent but there is no authorization header at all, and the
    // removal is sent as the "detach-payment-method" action.
    const auto &second = server.requests().at(1);
    QCOMPARE(second.headers.value("apikey"), QByteArray("Bearer sb_publishable_TestKey"));
    QVERIFY(!second.headers.contains("authorization"));
    QCOMPARE(QJsonDocument::fromJson(second.body).object(),
        (QJsonObject {{QStringLiteral("action"), QStringLiteral("detach-payment-method")},
            {QStringLiteral("payment_method_id"), QStringLiteral("pm_9")}}));
}

// The handler gives a new session only on the token endpoint; every other path gets "{}".
// initialSession() loads the stored "stale" session, which is valid for an hour. Advancing the
// clock two hours puts its expires_at in the past. The call must therefore refresh first and then
// use the new token: exactly two requests, none of them with "stale".
void TestSupabaseReplies::paymentRequestRefreshesAnExpiredSessionFirst()
{
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request &request) {
        if (request.path() == "/auth/v1/token")
            return FakeHttpServer::Reply {
                200, QJsonDocument(sessionJson(QStringLiteral("fresh"), nowSecs() + 3600)).toJson()};
        return FakeHttpServer::Reply {200, "{}"};
    });
    auto service = serviceFor(server, sessionJson(QStringLiteral("stale"), nowSecs() + 3600));
    QVERIFY(awaitValue(service->client().initialSession()));
    // The computer slept past the token's expiry.
    Clock::advance(2 * 3600 * 1000);
    QVERIFY(awaitValue(service->callEdgeFunction(QStringLiteral("forfeit-stake"),
                           {{QStringLiteral("payment_intent_id"), QStringLiteral("pi_1")}}))
                .ok());
    QCOMPARE(server.requests().size(), 2);
    // target includes the query string, unlike the path() the handler matches on.
    QCOMPARE(server.requests().at(0).target, QByteArray("/auth/v1/token?grant_type=refresh_token"));
    QCOMPARE(server.requests().at(1).headers.value("authorization"), QByteArray("Bearer fresh"));
}

// Port 1 on loopback, where this test expects the connection to fail. With no server,
// getPaymentMethod must fail with the Backend kind rather than read as no card, and
// detachPaymentMethod must fail too.
void TestSupabaseReplies::paymentFunctionUnreachableIsAFailure()
{
    auto service = std::make_unique<SupabaseService>(
        BackendSettings {QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("k")},
        std::make_unique<MemoryAuthSessionStore>());
    const auto card = awaitValue(service->getPaymentMethod());
    QVERIFY(!card.ok());
    QCOMPARE(card.error().kind(), SupabaseServiceError::Kind::Backend);
    QVERIFY(!awaitValue(service->detachPaymentMethod(QStringLiteral("pm_1"))).ok());
}

// No GUI application is created. The moc include is needed because the Q_OBJECT class is declared
// in this .cpp file.
QTEST_GUILESS_MAIN(TestSupabaseReplies)
#include "tst_supabasereplies.moc"
