/*
 * Exercises BackendClient against fake HTTP peers. One kind is FakeHttpServer, whose handler
 * returns a status and body and which records each request. The other is a raw QTcpServer socket
 * scripted byte by byte to cut answers short, stall or close. Each test builds a
 * MemoryAuthSessionStore, may seed it with a session body under kSessionKey, and builds the client
 * over it. It then drives replies to completion with awaitValue and checks the request seen on the
 * wire, the BackendError kind, the stored session and the authStateChanged events. Time is the
 * shared Clock, pinned before each test and moved with Clock::advance, so expiry and automatic
 * refresh are tested without waiting.
 */
#include "platform/AuthSessionStore.h"
#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "platform/TableQuery.h"
#include "support/Await.h"
#include "support/FakeHttpServer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace {

// Fixed id for the user object inside every session body that sessionJson builds.
const QString kUserId = QStringLiteral("0b6f4a44-2f6e-4d5a-9a43-5e0c2a7d9c11");

// Builds a session body shaped like the token answer: access and refresh tokens, a fixed
// expires_in of 3600 and an absolute expires_at in seconds since the epoch. Callers pass expiresAt
// relative to nowSecs(), for example nowSecs() - 10 for a token that expired ten seconds ago, or
// relative to a server-side time when clock skew is tested.
QJsonObject sessionJson(const QString &access, const QString &refresh, qint64 expiresAt)
{
    return QJsonObject {
        {QStringLiteral("access_token"), access},
        {QStringLiteral("refresh_token"), refresh},
        {QStringLiteral("token_type"), QStringLiteral("bearer")},
        {QStringLiteral("expires_in"), 3600},
        {QStringLiteral("expires_at"), double(expiresAt)},
        {QStringLiteral("user"),
            QJsonObject {
                {QStringLiteral("id"), kUserId}, {QStringLiteral("email"), QStringLiteral("a@example.com")}}},
    };
}

// Seconds by the test Clock rather than the wall clock, so expiries written with it move with
// Clock::setNow and Clock::advance.
qint64 nowSecs()
{
    return Clock::nowMSecsSinceEpoch() / 1000;
}

// Settings for a backend at url with a fixed publishable key; the header checks expect that exact
// key back in apikey and in the bearer.
BackendSettings settingsFor(const QUrl &url)
{
    return BackendSettings {url, QStringLiteral("sb_publishable_TestKey")};
}

// A port with nothing listening on it.
QUrl unreachableUrl()
{
    // Listening on port 0 lets the system pick a free port, and closing the probe straight after
    // leaves no listener on it, so a connection there is refused rather than left unanswered.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
}

} // namespace

// QtTest runs each private slot as a test; a slot with a _data twin runs once per row added there,
// reading that row's columns with QFETCH.
class TestBackendClient : public QObject
{
    Q_OBJECT

private slots:
    // Pinning the Clock before each test gives every expiry and Clock::advance a fixed starting
    // point; cleanup restores the real clock so a moved time cannot leak into the next test.
    void init() { Clock::setNow(QDateTime::currentDateTimeUtc()); }
    void cleanup() { Clock::reset(); }

    void filterValuesCanOnlyMatchThemselves_data();
    void filterValuesCanOnlyMatchThemselves();
    void tableRequestsCarryTheProtocolsHeaders_data();
    void tableRequestsCarryTheProtocolsHeaders();
    void errorBodiesBecomeReadableDescriptions_data();
    void errorBodiesBecomeReadableDescriptions();
    void requestsThatNeverLeftAreToldFromLostAnswers_data();
    void requestsThatNeverLeftAreToldFromLostAnswers();
    void answersNotReceivedWholeAreLost_data();
    void answersNotReceivedWholeAreLost();
    void http2AnswersCutShortAreLost_data();
    void http2AnswersCutShortAreLost();
    void writeWaitingOnALostRefreshNeverLeaves();
    void longRepliesArriveWhole_data();
    void longRepliesArriveWhole();
    void concurrentCallersShareOneRefresh();
    void refusedRefreshEndsTheSession_data();
    void refusedRefreshEndsTheSession();
    void expiredStoredSessionIsRefreshedBeforeTheInitialEvent();
    void sessionIsRefreshedAutomaticallyBeforeItExpires();
    void skewedClockRefreshesOncePerTokenLifetime_data();
    void skewedClockRefreshesOncePerTokenLifetime();
    void signOutForgetsTheSessionWhenTheBackendIsUnreachable();
    void googleSignInAddressCarriesAnS256Challenge();
    void callbackWithoutCodeOrWithAnErrorFails_data();
    void callbackWithoutCodeOrWithAnErrorFails();
};

// Each row pairs a raw value with the eq. filter text expected in the query, where every character
// that could end the value, start another parameter or read as an operator is percent-encoded. For
// example a&b becomes eq.a%26b, so & cannot split the filter into a second parameter named b.
void TestBackendClient::filterValuesCanOnlyMatchThemselves_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addRow("ampersand") << "a&b" << QByteArray("eq.a%26b");
    QTest::addRow("comma") << "x,y" << QByteArray("eq.x%2Cy");
    QTest::addRow("operator inside") << "c=eq.d" << QByteArray("eq.c%3Deq.d");
    // Both + and % are encoded, since a bare + could be read as a space and a bare % as the start
    // of an escape; the space itself becomes %20.
    QTest::addRow("plus and percent") << "50% off+more" << QByteArray("eq.50%25%20off%2Bmore");
    QTest::addRow("brackets and quotes") << "(\"x\")" << QByteArray("eq.%28%22x%22%29");
    QTest::addRow("hash and question mark") << "#a?b" << QByteArray("eq.%23a%3Fb");
    // Non-ASCII text is encoded as its UTF-8 bytes, so Ü becomes %C3%9C.
    QTest::addRow("non-ASCII") << QStringLiteral("Ünïcode") << QByteArray("eq.%C3%9Cn%C3%AFcode");
}

void TestBackendClient::filterValuesCanOnlyMatchThemselves()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, encoded);
    // Every request is answered with 200 and an empty array, so the only thing under test is the
    // target the server recorded.
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Reply {200, "[]"}; });
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(server.url()), &store);

    const auto reply
        = awaitValue(client.from(QStringLiteral("blocklists")).eq(QStringLiteral("name"), value).get());
    QVERIFY(reply.ok());
    QCOMPARE(server.requests().size(), 1);
    // The whole target is compared, so an extra, missing or reordered parameter fails as surely as
    // a badly encoded value.
    QCOMPARE(server.requests().first().target, "/rest/v1/blocklists?select=*&name=" + encoded);
}

// One row per table operation, giving the HTTP method, full target, Prefer header and body the
// server should see.
void TestBackendClient::tableRequestsCarryTheProtocolsHeaders_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("prefer");
    QTest::addColumn<QByteArray>("body");

    const QByteArray row = R"({"name":"Work","sites":["a.com"],"user_id":"U"})";
    // The read row also fixes how the filters are spelled: order(created_at, false) is expected as
    // created_at.desc.nullslast, and the explicit select() as select=%2A.
    QTest::addRow("read")
        << "get" << QByteArray("GET")
        << QByteArray("/rest/v1/"
                      "stakes?select=%2A&user_id=eq.U&status=neq.authorized&order=created_at.desc.nullslast")
        << QByteArray() << QByteArray();
    // A write without select asks for return=minimal; adding select("id") turns the insert into
    // return=representation with select=id in the target.
    QTest::addRow("insert") << "insert" << QByteArray("POST") << QByteArray("/rest/v1/stakes")
                            << QByteArray("return=minimal") << row;
    QTest::addRow("insert reading id back")
        << "insertSelect" << QByteArray("POST") << QByteArray("/rest/v1/stakes?select=id")
        << QByteArray("return=representation") << row;
    // Upsert names its conflict columns in on_conflict, with the comma between them encoded as
    // %2C, and asks to merge duplicates rather than fail.
    QTest::addRow("upsert") << "upsert" << QByteArray("POST")
                            << QByteArray("/rest/v1/stakes?on_conflict=user_id%2Cname")
                            << QByteArray("resolution=merge-duplicates,return=minimal") << row;
    QTest::addRow("update") << "update" << QByteArray("PATCH")
                            << QByteArray("/rest/v1/stakes?id=eq.S&user_id=eq.U")
                            << QByteArray("return=minimal") << row;
    // A delete sends no body, so the server records an empty one.
    QTest::addRow("delete") << "delete" << QByteArray("DELETE")
                            << QByteArray("/rest/v1/stakes?id=eq.S&user_id=eq.U")
                            << QByteArray("return=minimal") << QByteArray();
}

void TestBackendClient::tableRequestsCarryTheProtocolsHeaders()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, prefer);
    QFETCH(QByteArray, body);

    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Reply {200, "[]"}; });
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(server.url()), &store);

    // QJsonObject keeps keys sorted, and these three are already in that order, so the expected
    // body bytes only match if the client writes this row compactly.
    const QJsonObject row
        = QJsonDocument::fromJson(R"({"name":"Work","sites":["a.com"],"user_id":"U"})").object();
    // Starts as an already-ready empty reply so the variable holds a value before a branch below
    // replaces it with the real request.
    BackendClient::Reply<QJsonArray> reply = BackendClient::Reply<QJsonArray>::ready(QJsonArray());
    const QString table = QStringLiteral("stakes");
    // Any operation other than the first five falls through to remove(), which is how the delete
    // row reaches it.
    if (operation == QLatin1String("get"))
        reply = client.from(table)
                    .select()
                    .eq(QStringLiteral("user_id"), QStringLiteral("U"))
                    .neq(QStringLiteral("status"), QStringLiteral("authorized"))
                    .order(QStringLiteral("created_at"), false)
                    .get();
    else if (operation == QLatin1String("insert"))
        reply = client.from(table).insert(row);
    else if (operation == QLatin1String("insertSelect"))
        reply = client.from(table).select(QStringLiteral("id")).insert(row);
    else if (operation == QLatin1String("upsert"))
        reply = client.from(table).upsert(row, QStringLiteral("user_id,name"));
    else if (operation == QLatin1String("update"))
        reply = client.from(table)
                    .eq(QStringLiteral("id"), QStringLiteral("S"))
                    .eq(QStringLiteral("user_id"), QStringLiteral("U"))
                    .update(row);
    else
        reply = client.from(table)
                    .eq(QStringLiteral("id"), QStringLiteral("S"))
                    .eq(QStringLiteral("user_id"), QStringLiteral("U"))
                    .remove();

    QVERIFY(awaitValue(reply).ok());
    QCOMPARE(server.requests().size(), 1);
    const FakeHttpServer::Request &request = server.requests().first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    QCOMPARE(request.headers.value("prefer"), prefer);
    QCOMPARE(request.body, body);
    // The publishable key goes in apikey on every request, whatever the operation.
    QCOMPARE(request.headers.value("apikey"), QByteArray("sb_publishable_TestKey"));
    // Without a session the key stands in as the bearer, as the protocol's own clients do.
    QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer sb_publishable_TestKey"));
}

// Each row gives an error status and body, and the description and code the client should derive
// from them. Bodies come in the shapes of the auth API (msg with error_code, or error_description
// with error), the REST API (message and details, with code as a string) and a gateway (message
// with hint). Anything not JSON falls back to the status.
void TestBackendClient::errorBodiesBecomeReadableDescriptions_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("code");

    QTest::addRow("auth API")
        << 400
        << QByteArray(R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})")
        << "Invalid login credentials"
        << "invalid_credentials";
    QTest::addRow("older auth API")
        << 400
        << QByteArray(
               R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})")
        << "Invalid Refresh Token: Already Used"
        << "invalid_grant";
    // Details follow the message in parentheses; the null hint adds nothing.
    QTest::addRow("REST API with details and hint")
        << 409
        << QByteArray(
               R"({"code":"23505","details":"Key (user_id, name)=(U, Work) already exists.","hint":null,"message":"duplicate key value violates unique constraint \"blocklists_pkey\""})")
        << "duplicate key value violates unique constraint \"blocklists_pkey\" (Key (user_id, name)=(U, "
           "Work) already exists.)"
        << "23505";
    // A hint follows the message as "Hint: ..."; with no code field the code stays empty.
    QTest::addRow("gateway") << 401
                             << QByteArray(R"({"message":"Invalid API key","hint":"Double check your key"})")
                             << "Invalid API key Hint: Double check your key"
                             << "";
    // A body that is not JSON is quoted after the status, "HTTP 502: Bad Gateway"; an empty body
    // or one that is not valid UTF-8 leaves just "HTTP 500".
    QTest::addRow("plain text") << 502 << QByteArray("Bad Gateway") << "HTTP 502: Bad Gateway"
                                << "";
    QTest::addRow("empty") << 500 << QByteArray() << "HTTP 500"
                           << "";
    QTest::addRow("not UTF-8") << 500 << QByteArray("\xff\xfe") << "HTTP 500"
                               << "";
}

void TestBackendClient::errorBodiesBecomeReadableDescriptions()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, description);
    QFETCH(QString, code);

    FakeHttpServer server;
    // Captures by reference so both requests below get this row's status and body.
    server.setHandler([&](const FakeHttpServer::Request &) { return FakeHttpServer::Reply {status, body}; });
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(server.url()), &store);

    // The same body is returned first to a table read, then to a password sign-in, so the REST and
    // auth paths must describe it alike.
    const auto rest = awaitValue(client.from(QStringLiteral("blocklists")).get());
    QVERIFY(!rest.ok());
    QCOMPARE(rest.error().kind(), BackendError::Kind::Http);
    QCOMPARE(rest.error().httpStatus(), status);
    QCOMPARE(rest.error().description(), description);
    QCOMPARE(rest.error().code(), code);

    const auto auth
        = awaitValue(client.signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("pw")));
    QVERIFY(!auth.ok());
    QCOMPARE(auth.error().description(), description);
    // A failed sign-in leaves no session behind.
    QVERIFY(!client.currentSession());
}

// Rows split failures by whether the request bytes left the machine, since only then could the
// backend have acted; that decides between the NotSent and Network kinds.
void TestBackendClient::requestsThatNeverLeftAreToldFromLostAnswers_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("left"); // the request was written out

    // Nothing was written: the request cannot have been carried out.
    QTest::addRow("connection refused") << "refused" << false;
    // The .invalid top-level domain is reserved and never resolves, so the lookup fails before any
    // connection is made.
    QTest::addRow("host name not found") << "unknown-host" << false;
    // Written, and no answer came: it may have been carried out.
    QTest::addRow("no answer before the time-out") << "silent" << true;
    QTest::addRow("connection closed after the request") << "hang-up" << true;
}

void TestBackendClient::requestsThatNeverLeftAreToldFromLostAnswers()
{
    QFETCH(QString, peer);
    QFETCH(bool, left);
    // A raw server lets the test choose exactly when the connection closes.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QByteArray received;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                received += socket->readAll();
                // The update's JSON body ends with }, so a complete head plus bytes ending that
                // way means the whole request is in before hanging up.
                if (peer == "hang-up" && received.contains("\r\n\r\n") && received.endsWith("}"))
                    socket->close();
            });
        }
    });
    // Every row starts from the listening server's address; refused and unknown-host then swap in
    // one that cannot be reached.
    QUrl url = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    if (peer == "refused")
        url = unreachableUrl();
    else if (peer == "unknown-host")
        url = QStringLiteral("http://tessarwind-test.invalid");
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(url), &store);
    // One second bounds the silent row, which would otherwise wait for as long as the client's own
    // timeout allows.
    client.setRequestTimeout(1000);

    const auto reply = awaitValue(client.from(QStringLiteral("stakes"))
                                      .eq(QStringLiteral("id"), QStringLiteral("S"))
                                      .update(QJsonObject {{QStringLiteral("amount_cents"), 100}}));
    QVERIFY(!reply.ok());
    // Written requests must come back as Network, their outcome unknown, and unwritten ones as
    // NotSent; for the written rows the server must also have received the PATCH.
    QCOMPARE(reply.error().kind(), left ? BackendError::Kind::Network : BackendError::Kind::NotSent);
    if (left)
        QVERIFY(received.startsWith("PATCH /rest/v1/stakes"));
}

// Rows script how the server answers each complete request and whether the client must treat the
// result as lost. The requests column counts the full requests that reached the server, so a row
// expecting 2 checks that the network stack sent the request again after the first connection
// closed.
void TestBackendClient::answersNotReceivedWholeAreLost_data()
{
    QTest::addColumn<QString>("peer"); // what the server does once a request is in
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<bool>("lost"); // else answered, with the second send's answer
    QTest::addColumn<int>("requests"); // how many the server received

    // The status line came, the body did not come whole: nothing sure of
    // what was done.
    QTest::addRow("cut after the head") << "cut-after-head" << QByteArray("PATCH") << true << 1;
    QTest::addRow("cut after a chunked head") << "cut-after-chunked-head" << QByteArray("PATCH") << true << 1;
    QTest::addRow("cut mid-body, length announced") << "cut-mid-body" << QByteArray("POST") << true << 1;
    QTest::addRow("cut mid-body, chunked") << "cut-mid-chunk" << QByteArray("POST") << true << 1;
    QTest::addRow("cut mid-body of a read") << "cut-mid-body" << QByteArray("GET") << true << 1;
    QTest::addRow("time-out after the head") << "stall-after-head" << QByteArray("PATCH") << true << 1;
    // The connection closed after the request with no byte of an answer:
    // a write is not sent again by the stack, and its outcome is unknown.
    QTest::addRow("write closed after the request") << "close-first" << QByteArray("POST") << true << 1;
    QTest::addRow("update closed after the request") << "close-first" << QByteArray("PATCH") << true << 1;
    // A removal has no body to hold back: the stack sends it again, and the
    // answer may be the second send's.
    QTest::addRow("removal closed after the request") << "close-first" << QByteArray("DELETE") << true << 2;
    // A read sent again is answered by its second send.
    QTest::addRow("read closed after the request") << "close-first" << QByteArray("GET") << false << 2;
    // A body without a length ends where the connection ends: it is whole.
    QTest::addRow("body until the close") << "unframed" << QByteArray("GET") << false << 1;
}

void TestBackendClient::answersNotReceivedWholeAreLost()
{
    QFETCH(QString, peer);
    QFETCH(QByteArray, verb);
    QFETCH(bool, lost);
    QFETCH(int, requests);

    // The body the server answers with; the cut rows send half of it, or nothing, before closing.
    const QByteArray body = R"([{"id":"S","amount_cents":500,"status":"authorized"}])";
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    int received = 0;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Each connection gets its own buffer, shared into the lambda, so a request split
            // across reads is joined before it is answered.
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket, request] {
                *request += socket->readAll();
                // Waits for the end of the head, then for as many body bytes as Content-Length
                // announces; only a complete request is counted and answered.
                const qsizetype headEnd = request->indexOf("\r\n\r\n");
                if (headEnd < 0)
                    return;
                const QByteArray head = request->left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qsizetype length
                    = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (request->size() < headEnd + 4 + length)
                    return;
                // Clearing lets a later request on the same connection be parsed from scratch.
                request->clear();
                ++received;
                // Half the body is sent in the mid-body rows so the announced length or chunk size
                // can never be met.
                const QByteArray half = body.left(body.size() / 2);
                const QByteArray lengthHead
                    = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n";
                const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: "
                                               "application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
                if (peer == "cut-after-head") {
                    socket->write(lengthHead);
                } else if (peer == "cut-after-chunked-head") {
                    socket->write(chunkedHead);
                } else if (peer == "cut-mid-body") {
                    socket->write(lengthHead + half);
                } else if (peer == "cut-mid-chunk") {
                    // The chunk size announces the whole body in hex, but only half follows and no
                    // closing zero-size chunk is sent.
                    socket->write(chunkedHead + QByteArray::number(body.size(), 16) + "\r\n" + half);
                } else if (peer == "stall-after-head") {
                    // Like cut-mid-body, but the connection stays open, so the client's one-second
                    // timeout ends the answer rather than a close.
                    socket->write(lengthHead + half);
                    return;
                } else if (peer == "unframed") {
                    // With no Content-Length and no chunking, the body is delimited by the close
                    // that follows, so it counts as complete.
                    socket->write(
                        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                        + body);
                } else if (received > 1) {
                    socket->write(lengthHead + body);
                    return;
                }
                // Every other row closes after what it wrote; close-first arrives here having
                // written nothing for its first request.
                socket->disconnectFromHost();
            });
        }
    });
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())), &store);
    client.setRequestTimeout(1000);

    // The id=eq.S filter gives the update and removal a query; the same builder serves every verb.
    TableQuery table = client.from(QStringLiteral("stakes")).eq(QStringLiteral("id"), QStringLiteral("S"));
    const QJsonObject row {{QStringLiteral("amount_cents"), 300}};
    // Picks the call for this row's verb, and any verb other than GET, POST or PATCH becomes
    // remove(), which is the DELETE row.
    BackendClient::Reply<QJsonArray> reply = verb == "GET" ? table.get()
        : verb == "POST"                                   ? table.insert(row)
        : verb == "PATCH"                                  ? table.update(row)
                                                           : table.remove();
    const auto result = awaitValue(reply);
    // Checked before the outcome, so a second send that should not have happened, or one that
    // should, shows up as a wrong count.
    QCOMPARE(received, requests);
    if (!lost) {
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
        QCOMPARE(result.value(), QJsonDocument::fromJson(body).array());
        return;
    }
    QVERIFY2(!result.ok(), "an answer not received whole was taken as the answer");
    // A cut answer is a Network error even for a read: a partial body is never handed back as a
    // result.
    QCOMPARE(result.error().kind(), BackendError::Kind::Network);
}

// withBody adds a DATA frame holding half the body after the headers; either way the stream is
// closed before it ends.
void TestBackendClient::http2AnswersCutShortAreLost_data()
{
    QTest::addColumn<bool>("withBody"); // half of the body follows the head
    QTest::addRow("cut after the head") << false;
    QTest::addRow("cut mid-body") << true;
}

void TestBackendClient::http2AnswersCutShortAreLost()
{
    QFETCH(bool, withBody);
    const QByteArray body = R"([{"id":"S","amount_cents":300}])";
    // A frame: 24-bit length, type, flags, stream.
    const auto frame = [](quint8 type, quint8 flags, quint32 stream, const QByteArray &payload) {
        QByteArray bytes;
        bytes.append(char(payload.size() >> 16))
            .append(char(payload.size() >> 8))
            .append(char(payload.size()));
        bytes.append(char(type)).append(char(flags));
        bytes.append(char(stream >> 24))
            .append(char(stream >> 16))
            .append(char(stream >> 8))
            .append(char(stream));
        return bytes + payload;
    };
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    bool answered = false;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            auto in = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket, in] {
                *in += socket->readAll();
                // A cleartext HTTP/2 client opens with a 24-byte connection preface before its
                // first frame, so frames are parsed from there on.
                constexpr qsizetype kPreface = 24;
                // Once answered, any later reads, such as the client acknowledging settings, are
                // ignored.
                if (in->size() < kPreface || answered)
                    return;
                // The request has ended once a frame of stream 1 carries END_STREAM.
                bool ended = false;
                // Walks frame headers; at + 9 <= size means all nine header bytes are buffered,
                // which is enough to read the flags even if that frame's payload is still partial.
                for (qsizetype at = kPreface; at + 9 <= in->size();) {
                    const auto byte = [&](qsizetype i) { return quint32(quint8(in->at(at + i))); };
                    const qsizetype length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
                    const quint32 stream
                        = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
                    if (stream == 1 && (byte(4) & 0x1))
                        ended = true;
                    at += 9 + length;
                }
                if (!ended)
                    return;
                answered = true;
                // ":status: 200" from the static table, then content-length.
                const QByteArray length = QByteArray::number(body.size());
                const QByteArray headers = QByteArray("\x88\x0f\x0d", 3) + char(length.size()) + length;
                // Sends the server's empty SETTINGS frame, an acknowledgement (flag 0x1) of the
                // client's, then HEADERS on stream 1 with END_HEADERS (0x4) but not END_STREAM.
                // The response therefore stays open, and its announced content-length is never
                // met.
                socket->write(frame(0x4, 0, 0, {}) + frame(0x4, 0x1, 0, {}) + frame(0x1, 0x4, 1, headers));
                if (withBody)
                    socket->write(frame(0x0, 0, 1, body.left(body.size() / 2)));
                // Closing here cuts the stream short, and the client must not take the partial
                // answer.
                socket->disconnectFromHost();
            });
        }
    });
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())), &store);
    client.setRequestTimeout(2000);
    // The request is built by hand so the HTTP/2 attribute can be set, with the publishable key as
    // the bearer; send() then issues it as a raw PATCH.
    QNetworkRequest request = client.request(
        client.settings().endpoint(QStringLiteral("/rest/v1/stakes")), client.settings().publishableKey);
    // HTTP/2 without TLS, known to the server beforehand.
    request.setAttribute(QNetworkRequest::Http2DirectAttribute, true);

    const auto reply = awaitValue(client.send("PATCH", request, R"({"amount_cents":300})"));
    // The server must actually have answered, so the failure comes from the cut and not from a
    // connection that never spoke HTTP/2.
    QVERIFY(answered);
    QVERIFY2(!reply.ok(), "an answer not received whole was taken as the answer");
    QCOMPARE(reply.error().kind(), BackendError::Kind::Network);
}

void TestBackendClient::writeWaitingOnALostRefreshNeverLeaves()
{
    // The refresh reaches the server and its answer never comes back.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Request lines as "METHOD target", to show which requests left the client.
    QList<QByteArray> seen;
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                const QByteArray bytes = socket->readAll();
                // Only reads holding a request line are recorded; a read carrying just a body is
                // skipped.
                if (bytes.contains(" HTTP/1.1\r\n"))
                    seen.append(bytes.left(bytes.indexOf(' ', bytes.indexOf(' ') + 1)));
            });
    });
    MemoryAuthSessionStore store;
    // The session is valid for an hour, and the seen list below proves that initialSession sent
    // nothing to the silent server.
    store.store(BackendClient::kSessionKey, QJsonDocument(sessionJson("a", "r", nowSecs() + 3600)).toJson());
    BackendClient client(
        settingsFor(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()))), &store);
    // Half a second bounds the wait for a refresh answer that never comes.
    client.setRequestTimeout(500);
    QVERIFY(awaitValue(client.initialSession()).has_value());
    // Expired by now: the write waits for a refresh first.
    Clock::advance(3600 * 1000);

    const auto reply = awaitValue(client.from(QStringLiteral("stakes"))
                                      .eq(QStringLiteral("id"), QStringLiteral("S"))
                                      .update(QJsonObject {{QStringLiteral("amount_cents"), 100}}));
    QVERIFY(!reply.ok());
    // Only the refresh reached the server. The PATCH queued behind it was never written, so it is
    // NotSent even though a request did leave.
    QCOMPARE(seen, QList<QByteArray>({"POST /auth/v1/token?grant_type=refresh_token"}));
    QCOMPARE(reply.error().kind(), BackendError::Kind::NotSent);
}

void TestBackendClient::longRepliesArriveWhole_data()
{
    QTest::addColumn<QByteArray>("framing");

    // A body of megabytes is taken in parts as it arrives; every part counts.
    QTest::addRow("length announced") << QByteArray("length");
    // The length a compressed reply announces is that of the compressed one.
    QTest::addRow("compressed") << QByteArray("deflate");
    QTest::addRow("chunked, no length") << QByteArray("chunked");
}

// A reply of several megabytes arrives over many reads. The decoded rows must equal those sent,
// whether the body is framed by a length, compressed, or chunked.
void TestBackendClient::longRepliesArriveWhole()
{
    QFETCH(QByteArray, framing);
    // 100000 rows of differing text give a body above 3 MiB, checked next so the test cannot pass
    // with a body small enough to arrive in one read.
    QJsonArray rows;
    for (int i = 0; i < 100000; ++i)
        rows.append(QJsonObject {{"id", i}, {"name", QStringLiteral("row %1 of a long reply").arg(i)}});
    const QByteArray body = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    QVERIFY(body.size() > 3 * 1024 * 1024);

    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            // Answered once, when the request's head is in.
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket, request] {
                // Taken before appending, so it is true only if the head was already in on an
                // earlier read; the answer is therefore written exactly once.
                const bool whole = request->contains("\r\n\r\n");
                *request += socket->readAll();
                if (whole || !request->contains("\r\n\r\n"))
                    return;
                QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
                if (framing == "chunked") {
                    socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
                    // Sends the body in chunks of up to 100000 bytes, each preceded by its size in
                    // hex, then the zero-size chunk that ends it.
                    for (qsizetype at = 0; at < body.size(); at += 100000) {
                        const QByteArray part = body.mid(at, 100000);
                        socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
                    }
                    socket->write("0\r\n\r\n");
                } else {
                    // qCompress() puts the length before the zlib stream.
                    const QByteArray sent = framing == "deflate" ? qCompress(body).mid(4) : body;
                    if (framing == "deflate")
                        head += "Content-Encoding: deflate\r\n";
                    socket->write(head + "Content-Length: " + QByteArray::number(sent.size()) + "\r\n\r\n");
                    socket->write(sent);
                }
            });
        }
    });
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort())), &store);

    const auto reply = awaitValue(client.from(QStringLiteral("session_history")).get());
    QVERIFY2(reply.ok(), qPrintable(reply.ok() ? QString() : reply.error().description()));
    // Compared as parsed rows, so every part of the body must have been kept, in order.
    QCOMPARE(reply.value(), rows);
}

// Four validSession calls and four reads all start before any is awaited, while the stored session
// has already expired. The server counts refreshes and records the bearer each read carried.
void TestBackendClient::concurrentCallersShareOneRefresh()
{
    FakeHttpServer server;
    int refreshes = 0;
    QList<QByteArray> tokensUsed;
    server.setHandler([&](const FakeHttpServer::Request &request) {
        if (request.path() == "/auth/v1/token") {
            ++refreshes;
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            // A rotated refresh token is good once only.
            if (body.value(QLatin1String("refresh_token")).toString() != QLatin1String("refresh-1"))
                return FakeHttpServer::Reply {400,
                    R"({"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})"};
            return FakeHttpServer::Reply {
                200, QJsonDocument(sessionJson("access-2", "refresh-2", nowSecs() + 3600)).toJson()};
        }
        // Every request other than a token request is a table read, and its Authorization header
        // shows which access token it waited for.
        tokensUsed.append(request.headers.value("authorization"));
        return FakeHttpServer::Reply {200, "[]"};
    });
    MemoryAuthSessionStore store;
    // Expired ten seconds ago.
    store.store(BackendClient::kSessionKey,
        QJsonDocument(sessionJson("access-1", "refresh-1", nowSecs() - 10)).toJson());
    BackendClient client(settingsFor(server.url()), &store);
    QSignalSpy events(&client, &BackendClient::authStateChanged);

    QList<BackendClient::Reply<AuthSession>> sessions;
    QList<BackendClient::Reply<QJsonArray>> reads;
    for (int i = 0; i < 4; ++i) {
        sessions.append(client.validSession());
        reads.append(client.from(QStringLiteral("stakes")).get());
    }
    for (const auto &session : sessions) {
        const auto result = awaitValue(session);
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
        QCOMPARE(result.value().accessToken, QStringLiteral("access-2"));
    }
    for (const auto &read : reads)
        QVERIFY(awaitValue(read).ok());
    // The initial session must also resolve, holding the refreshed session.
    QVERIFY(awaitValue(client.initialSession()).has_value());

    QCOMPARE(refreshes, 1);
    // All four reads carried the refreshed token; none went out with the expired access-1.
    QCOMPARE(tokensUsed, QList<QByteArray>(4, "Bearer access-2"));
    // The rotated refresh token is what ended up in the store.
    const QJsonObject stored = QJsonDocument::fromJson(*store.retrieve(BackendClient::kSessionKey)).object();
    QCOMPARE(stored.value(QLatin1String("refresh_token")).toString(), QStringLiteral("refresh-2"));
    // The start-up refresh reports itself as the initial session only.
    QCOMPARE(events.size(), 1);
    QCOMPARE(
        events.first().at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::InitialSession);
}

// Rows give a refresh answer and whether it ends the session. A refused or unknown token ends it,
// while timeouts, rate limits, server errors and gateway pages leave it in place.
void TestBackendClient::refusedRefreshEndsTheSession_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ends");

    const QByteArray refused(
        R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})");
    QTest::newRow("refused token") << 400 << refused << true;
    QTest::newRow("unknown session") << 403
                                     << QByteArray(
                                            R"({"error_code":"session_not_found","msg":"Session not found"})")
                                     << true;
    // Transient answers leave the session for a later try.
    QTest::newRow("timeout") << 408 << QByteArray(R"({"msg":"Request Timeout"})") << false;
    QTest::newRow("rate limited")
        << 429 << QByteArray(R"({"error_code":"over_request_rate_limit","msg":"Too many requests"})")
        << false;
    QTest::newRow("server error") << 500 << QByteArray(R"({"msg":"Internal Server Error"})") << false;
    QTest::newRow("gateway") << 503 << QByteArray("<html>unavailable</html>") << false;
}

void TestBackendClient::refusedRefreshEndsTheSession()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ends);

    FakeHttpServer server;
    // Every request gets this row's answer. The stored session is valid for an hour, and
    // initialSession is expected to return it, so the refreshSession below is where this row's
    // answer comes into play.
    server.setHandler([status, body](const FakeHttpServer::Request &) {
        return FakeHttpServer::Reply {status, body};
    });
    MemoryAuthSessionStore store;
    store.store(BackendClient::kSessionKey, QJsonDocument(sessionJson("a", "r", nowSecs() + 3600)).toJson());
    BackendClient client(settingsFor(server.url()), &store);
    QVERIFY(awaitValue(client.initialSession()).has_value());
    // The spy starts after the initial session, so only events from the refresh are counted.
    QSignalSpy events(&client, &BackendClient::authStateChanged);

    const auto result = awaitValue(client.refreshSession());
    QVERIFY(!result.ok());
    QCOMPARE(result.error().httpStatus(), status);
    // Ending clears both the session in memory and its stored copy; a transient failure keeps both
    // and emits nothing.
    QCOMPARE(client.currentSession().has_value(), !ends);
    QCOMPARE(store.retrieve(BackendClient::kSessionKey).has_value(), !ends);
    if (!ends) {
        QCOMPARE(events.size(), 0);
        return;
    }
    // The description is the body's msg field.
    QCOMPARE(result.error().description(), QJsonDocument::fromJson(body)["msg"].toString());
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::SignedOut);
}

void TestBackendClient::expiredStoredSessionIsRefreshedBeforeTheInitialEvent()
{
    // Unreachable backend: the refresh fails, the initial event has no
    // session, and the stored one stays for a later try.
    MemoryAuthSessionStore store;
    store.store(BackendClient::kSessionKey, QJsonDocument(sessionJson("a", "r", nowSecs() - 1)).toJson());
    BackendClient client(settingsFor(unreachableUrl()), &store);
    QSignalSpy events(&client, &BackendClient::authStateChanged);
    // The initial session resolves empty because the expired token could not be renewed, yet the
    // event is still emitted once, carrying an empty session.
    QVERIFY(!awaitValue(client.initialSession()).has_value());
    QCOMPARE(events.size(), 1);
    QCOMPARE(
        events.first().at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::InitialSession);
    QVERIFY(!events.first().at(1).value<std::optional<AuthSession>>().has_value());
    QVERIFY(store.retrieve(BackendClient::kSessionKey).has_value());
    // A later validSession tries again and fails as NotSent, since no connection could be made.
    const auto valid = awaitValue(client.validSession());
    QVERIFY(!valid.ok());
    QCOMPARE(valid.error().kind(), BackendError::Kind::NotSent);
}

// The session has an hour left. With the check running on every event-loop pass, nothing may be
// sent until the Clock is moved into the expiry margin.
void TestBackendClient::sessionIsRefreshedAutomaticallyBeforeItExpires()
{
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request &) {
        return FakeHttpServer::Reply {
            200, QJsonDocument(sessionJson("access-2", "refresh-2", nowSecs() + 3600)).toJson()};
    });
    MemoryAuthSessionStore store;
    store.store(BackendClient::kSessionKey,
        QJsonDocument(sessionJson("access-1", "refresh-1", nowSecs() + 3600)).toJson());
    BackendClient client(settingsFor(server.url()), &store);
    QVERIFY(awaitValue(client.initialSession()).has_value());
    QSignalSpy events(&client, &BackendClient::authStateChanged);
    // The client's network access manager is found as its child object, so a sent request can be
    // seen even before any answer comes.
    auto *network = client.findChild<QNetworkAccessManager *>();
    QVERIFY(network);
    QSignalSpy answered(network, &QNetworkAccessManager::finished);

    // Checked at every pass of the event loop: three passes, three checks.
    client.setAutoRefreshTickInterval(0);
    for (int pass = 0; pass < 3; ++pass)
        QCoreApplication::processEvents();
    // An hour left: nothing to do. A request sent is a reply of the client's
    // network access manager until its answer has come and it is deleted.
    QVERIFY(network->findChildren<QNetworkReply *>().isEmpty());
    QCOMPARE(answered.size(), 0);
    QCOMPARE(server.requests().size(), 0);

    // Moves to one second inside the expiry margin, short of the token's full hour, which must
    // trigger a refresh on the next check.
    Clock::advance((3600 - BackendClient::kExpiryMarginSecs + 1) * 1000);
    // QTRY_COMPARE keeps the event loop running until the refresh has finished or its own timeout
    // passes.
    QTRY_COMPARE(events.size(), 1);
    QCOMPARE(
        events.first().at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::TokenRefreshed);
    QCOMPARE(client.currentSession()->accessToken, QStringLiteral("access-2"));
    QCOMPARE(server.requests().first().target, QByteArray("/auth/v1/token?grant_type=refresh_token"));
}

// Rows set how far this machine's clock runs ahead of the server's, and how many refreshes the
// launch should make. On time, the stored hour remains. At 3570 s ahead, 30 s remain by this
// clock, and one refresh is expected. At 7200 s ahead, the token expired an hour ago.
void TestBackendClient::skewedClockRefreshesOncePerTokenLifetime_data()
{
    QTest::addColumn<qint64>("skewSecs"); // how far this machine's clock is ahead of the server's
    QTest::addColumn<int>("refreshesAtLaunch"); // of a session stored with the server's expiry
    QTest::newRow("on time") << qint64(0) << 0;
    QTest::newRow("59.5 minutes ahead") << qint64(3570) << 1;
    QTest::newRow("two hours ahead") << qint64(7200) << 1;
    // More than the token's lifetime left: that expiry is not this clock's.
    QTest::newRow("an hour behind") << qint64(-3600) << 1;
}

void TestBackendClient::skewedClockRefreshesOncePerTokenLifetime()
{
    QFETCH(qint64, skewSecs);
    QFETCH(int, refreshesAtLaunch);

    // The server tells expiry by its own clock; this machine's is skewed.
    const qint64 serverNow = QDateTime::currentSecsSinceEpoch();
    // serverNow is real time. This machine's Clock is set skewSecs away from it, while every
    // expiry the server hands out stays serverNow + 3600.
    Clock::setNow(QDateTime::fromSecsSinceEpoch(serverNow + skewSecs, Qt::UTC));
    FakeHttpServer server;
    int refreshes = 0;
    int reads = 0;
    // Reads and refreshes are counted apart. Each refresh returns tokens numbered by the count,
    // still expiring at serverNow + 3600.
    server.setHandler([&](const FakeHttpServer::Request &request) {
        if (request.path() != "/auth/v1/token") {
            ++reads;
            return FakeHttpServer::Reply {200, "[]"};
        }
        ++refreshes;
        const QString n = QString::number(refreshes);
        return FakeHttpServer::Reply {
            200, QJsonDocument(sessionJson("access-" + n, "refresh-" + n, serverNow + 3600)).toJson()};
    });
    MemoryAuthSessionStore store;
    // As an earlier version stored it: the server's expiry.
    store.store(BackendClient::kSessionKey,
        QJsonDocument(sessionJson("access-0", "refresh-0", serverNow + 3600)).toJson());
    BackendClient client(settingsFor(server.url()), &store);
    QVERIFY(awaitValue(client.initialSession()).has_value());
    QCOMPARE(refreshes, refreshesAtLaunch);

    // Requests one after another, the automatic check at every pass.
    client.setAutoRefreshTickInterval(0);
    for (int i = 0; i < 10; ++i)
        QVERIFY(awaitValue(client.from(QStringLiteral("stakes")).get()).ok());
    // A refreshed token carries the same skewed expiry as the stored one, so the unchanged count
    // shows that no read took it for expired.
    QCOMPARE(reads, 10);
    QCOMPARE(refreshes, refreshesAtLaunch);

    // The next launch, the clock as skewed as ever, uses the stored token.
    BackendClient next(settingsFor(server.url()), &store);
    QVERIFY(awaitValue(next.initialSession()).has_value());
    QVERIFY(awaitValue(next.from(QStringLiteral("stakes")).get()).ok());
    // The second client shares the store, so this checks that the session stored after the first
    // launch is used without a refresh.
    QCOMPARE(refreshes, refreshesAtLaunch);

    // Once the token's lifetime is nearly over by this clock, one renewal.
    Clock::advance((3600 - BackendClient::kExpiryMarginSecs + 1) * 1000);
    // validSession and the five reads after it must together make exactly one more refresh.
    QVERIFY(awaitValue(client.validSession()).ok());
    for (int i = 0; i < 5; ++i)
        QVERIFY(awaitValue(client.from(QStringLiteral("stakes")).get()).ok());
    QCOMPARE(refreshes, refreshesAtLaunch + 1);
}

// Signing out against an unreachable backend must still forget the session locally at once; the
// network call fails afterwards.
void TestBackendClient::signOutForgetsTheSessionWhenTheBackendIsUnreachable()
{
    MemoryAuthSessionStore store;
    store.store(BackendClient::kSessionKey, QJsonDocument(sessionJson("a", "r", nowSecs() + 3600)).toJson());
    BackendClient client(settingsFor(unreachableUrl()), &store);
    QVERIFY(awaitValue(client.initialSession()).has_value());
    QSignalSpy events(&client, &BackendClient::authStateChanged);

    // The reply is kept but not awaited yet, so the checks below see the state right after signOut
    // returns.
    const auto reply = client.signOut();
    // Gone here at once, before the backend could answer.
    QVERIFY(!client.currentSession());
    QVERIFY(!store.retrieve(BackendClient::kSessionKey));
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().at(0).value<BackendClient::AuthEvent>(), BackendClient::AuthEvent::SignedOut);

    const auto result = awaitValue(reply);
    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind(), BackendError::Kind::NotSent);
    // A client made afresh (the next launch) finds nothing.
    BackendClient next(settingsFor(unreachableUrl()), &store);
    QVERIFY(!awaitValue(next.initialSession()).has_value());
}

// Checks that the sign-in address carries a PKCE challenge: the stored code verifier is 43 to 128
// characters long, and the challenge is its SHA-256 digest in unpadded base64url.
void TestBackendClient::googleSignInAddressCarriesAnS256Challenge()
{
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(QUrl(QStringLiteral("https://project.example.co"))), &store);
    const QUrl url
        = client.oauthSignInUrl(QStringLiteral("google"), QUrl(QStringLiteral("tessarwind://auth/callback")));
    QCOMPARE(url.path(), QStringLiteral("/auth/v1/authorize"));
    const QUrlQuery query(url);
    QCOMPARE(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    // redirect_to is compared fully decoded because it travels percent-encoded in the query.
    QCOMPARE(query.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
        QStringLiteral("tessarwind://auth/callback"));
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));

    // The verifier is kept in the store under kCodeVerifierKey, so it can be read back here.
    const auto verifier = store.retrieve(BackendClient::kCodeVerifierKey);
    QVERIFY(verifier);
    QVERIFY(verifier->size() >= 43 && verifier->size() <= 128);
    const QByteArray expected = QCryptographicHash::hash(*verifier, QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge")).toLatin1(), expected);

    // Each sign-in gets a verifier of its own.
    client.oauthSignInUrl(QStringLiteral("google"), QUrl(QStringLiteral("tessarwind://auth/callback")));
    QVERIFY(*store.retrieve(BackendClient::kCodeVerifierKey) != *verifier);
}

// Rows give a callback address and the description its failure should carry: no code at all, an
// error in the query where + means a space, and an error in the fragment with %20 for a space.
void TestBackendClient::callbackWithoutCodeOrWithAnErrorFails_data()
{
    QTest::addColumn<QString>("callback");
    QTest::addColumn<QString>("description");
    QTest::addRow("no code") << "tessarwind://auth/callback"
                             << "The callback address carries no sign-in code.";
    QTest::addRow("provider refused")
        << "tessarwind://auth/callback?error=access_denied&error_description=The+user+denied+access"
        << "The user denied access";
    QTest::addRow("error in the fragment")
        << "tessarwind://auth/callback#error=server_error&error_description=Unable%20to%20exchange"
        << "Unable to exchange";
}

void TestBackendClient::callbackWithoutCodeOrWithAnErrorFails()
{
    QFETCH(QString, callback);
    QFETCH(QString, description);
    MemoryAuthSessionStore store;
    BackendClient client(settingsFor(unreachableUrl()), &store);
    // A sign-in is started first so a verifier exists; the failures below then come from the
    // callback address itself.
    client.oauthSignInUrl(QStringLiteral("google"), QUrl(QStringLiteral("tessarwind://auth/callback")));
    const auto result = awaitValue(client.sessionFromUrl(QUrl(callback)));
    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind(), BackendError::Kind::InvalidCallback);
    QCOMPARE(result.error().description(), description);
    QVERIFY(!client.currentSession());
}

QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backendclient.moc"
