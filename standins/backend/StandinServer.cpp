#include "StandinServer.h"

#include "BodyLimit.h"
#include "Crypto.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <optional>

// Messages below info level stay off unless the logging rules enable them.
Q_LOGGING_CATEGORY(lcServer, "tessarwind.standin.server", QtInfoMsg)

namespace {

// Bodies above this are refused (413) as soon as that is known, before they
// are read whole: the hosted service refuses
// them too, and parsing one would hold up every other request.
constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
// A refused sender gets this long to read the refusal and stop sending.
constexpr int kLingerMs = 2000;
// Keys whose values never reach the request log.
const QStringList kSecretKeys = {"password", "refresh_token", "access_token", "code_verifier", "auth_code",
    "provider_token", "provider_refresh_token"};

// Walks objects and arrays to any depth, replacing the value of each secret key with "[redacted]",
// e.g. {"user":{"password":"x"}} becomes {"user":{"password":"[redacted]"}}. Key matching is exact
// and case-sensitive, and a secret key's whole value is replaced even when it is an object.
QJsonValue redact(const QJsonValue &value)
{
    if (value.isObject()) {
        QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (kSecretKeys.contains(it.key()))
                it.value() = QStringLiteral("[redacted]");
            else
                it.value() = redact(it.value());
        }
        return o;
    }
    if (value.isArray()) {
        QJsonArray a;
        for (const QJsonValue &v : value.toArray())
            a.append(redact(v));
        return a;
    }
    return value;
}

// Any method outside this list becomes "UNKNOWN", which matches none of the method comparisons in
// dispatch or the test routes.
QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "UNKNOWN";
    }
}

// Invalid JSON or a top-level array yields an empty object, so every lookup on it falls back to
// the caller's default.
QJsonObject parseBodyObject(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object();
}

// Hands each connection to a guard before the HTTP server reads from it, so
// the guard sees every byte first.
class GuardedTcpServer final : public QTcpServer
{
public:
    GuardedTcpServer(std::function<void(QTcpSocket *)> guard, QObject *parent)
        : QTcpServer(parent)
        , m_guard(std::move(guard))
    { }

protected:
    // The guard connects its readyRead slot before addPendingConnection hands the socket on, so
    // that slot is connected first and runs before the HTTP server's on each read. If the
    // descriptor cannot be adopted, the connection is dropped silently.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        m_guard(socket);
        addPendingConnection(socket);
    }

private:
    std::function<void(QTcpSocket *)> m_guard;
};

} // namespace

// m_rest keeps a reference to m_auth, so m_auth has to be constructed before it.
StandinServer::StandinServer(Context &context)
    : m_ctx(context)
    , m_auth(context)
    , m_rest(context, m_auth)
    , m_payment(context, m_auth)
{ }

// Returns the port actually bound, or 0 with *error set. When the configured port is 0, the system
// picks one, and serverPort reports which; baseUrl is built from that real port.
quint16 StandinServer::start(QString *error)
{
    if (!m_ctx.db.open(m_ctx.config.dbPath, error))
        return 0;
    m_auth.init();
    auto *tcp = new GuardedTcpServer([this](QTcpSocket *socket) { guardBodySize(socket); }, this);
    if (!tcp->listen(QHostAddress::LocalHost, m_ctx.config.port)) {
        delete tcp;
        *error = QStringLiteral("could not listen on 127.0.0.1:%1").arg(m_ctx.config.port);
        return 0;
    }
    bind(tcp);
    const quint16 port = tcp->serverPort();
    m_ctx.baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return port;
}

void StandinServer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{ }

// peek leaves the bytes in the socket for the HTTP server, so the guard only counts and never
// consumes unless the limit is passed.
void StandinServer::guardBodySize(QTcpSocket *socket)
{
    // One counter per connection, shared by every run of the slot below, so sizes add up across
    // reads.
    auto limit = std::make_shared<BodyLimit>(kMaxBodyBytes);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, limit] {
        // The server reads everything after this, so what is available now
        // is what arrived since the last look.
        if (!limit->exceeded(socket->peek(socket->bytesAvailable())))
            return;
        // The server never sees the rest: the refusal is the last answer on
        // this connection, and what the sender still sends is dropped unread.
        if (socket->isTransactionStarted())
            socket->commitTransaction();
        // Committing any open read transaction first means the skipped bytes cannot be rolled back
        // and replayed. The skip then ensures the partial request is never parsed.
        socket->skip(socket->bytesAvailable());
        // Removes every receiver of readyRead, the HTTP server's included, so nothing else reads
        // from this socket again.
        disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });

        // Built from the request line the counter saw; the request has no query or headers, so
        // write does not disconnect on its own and the timer below closes the socket.
        Request request;
        request.method = limit->method();
        request.path = QUrl::fromEncoded(limit->target()).path();
        refuseTooLarge(socket, request, limit->size(), true);
        // Closed a little later: a close with unread bytes would reset the
        // connection, and the sender could lose the refusal with it.
        QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
    });
}

// Logs the refused request and completes its entry at once with status 413 and fault false.
// closing adds Connection: close to the reply when the socket is about to be shut.
void StandinServer::refuseTooLarge(QTcpSocket *socket, const Request &request, qint64 bodySize, bool closing)
{
    const qint64 seq = m_nextSeq++;
    // The log holds at most requestLogEntries entries and drops the oldest first. seq keeps
    // rising, so entry numbers stay unique after old ones are gone.
    if (m_log.size() >= m_ctx.config.requestLogEntries)
        m_log.removeFirst();
    m_log.append(logEntry(request));
    m_log.last().insert("seq", seq);
    m_log.last().insert("body_size", bodySize);
    Reply reply = Reply::json(413,
        QJsonObject {{"code", "413"},
            {"message", QStringLiteral("Request body larger than %1 bytes").arg(kMaxBodyBytes)}});
    if (closing)
        reply.setHeader("Connection", "close");
    finishLog(seq, reply, false);
    write(socket, request, std::move(reply));
}

bool StandinServer::handleRequest(const QHttpServerRequest &httpRequest, QTcpSocket *socket)
{
    Request request;
    request.method = methodName(httpRequest.method());
    const QUrl url = httpRequest.url();
    request.path = url.path();
    // The raw query stays fully encoded for the log; the parsed pairs come from the same text.
    request.rawQuery = url.query(QUrl::FullyEncoded).toUtf8();
    request.query = Request::parseQuery(request.rawQuery);
    // Names are lowercased so the lowercase names used in lookups here and in the handlers match
    // whatever case the client sent.
    for (const auto &h : httpRequest.headers())
        request.headers.append({h.first.toLower(), h.second});
    // An oversized body is left out of the Request, so it is neither logged nor dispatched.
    const bool tooLarge = httpRequest.body().size() > kMaxBodyBytes;
    if (!tooLarge)
        request.body = httpRequest.body();

    // Test routes skip the log and the faults, so test setup never shows in the request log and no
    // fault can break it. An oversized test-route request still gets the 413 below.
    if (request.path.startsWith(QLatin1String("/__standin/")) && !tooLarge) {
        write(socket, request, serviceRoute(request));
        return true;
    }

    if (tooLarge) {
        refuseTooLarge(socket, request, httpRequest.body().size(), false);
        return true;
    }
    const qint64 seq = m_nextSeq++;
    if (m_log.size() >= m_ctx.config.requestLogEntries)
        m_log.removeFirst();
    m_log.append(logEntry(request));
    m_log.last().insert("seq", seq);

    // The returned pointer points at m_firedFault, which the next takeFault call overwrites, hence
    // the copy on the next line.
    const Fault *fault = takeFault(request);
    if (!fault) {
        Reply reply = dispatch(request);
        finishLog(seq, reply, false);
        write(socket, request, std::move(reply));
        return true;
    }
    const Fault f = *fault;
    // The socket can be destroyed during the delay; the QPointer then reads null.
    QPointer<QTcpSocket> guard(socket);
    // A held answer reports what the data was when the request came, as a
    // reply still on its way would.
    std::optional<Reply> carriedOut;
    // Carried out now either when a successful answer is held back, or when an error answer hides
    // a change that was in fact made. Otherwise a status-0 fault is carried out when the delay
    // ends, and an error fault is never carried out.
    if ((f.status == 0 && f.holdReply) || (f.status != 0 && f.carryOut))
        carriedOut = dispatch(request);
    // Declared mutable so the stored result can be moved out of the capture.
    QTimer::singleShot(f.delayMs, this, [this, guard, request, f, seq, carriedOut]() mutable {
        // The client is gone. With status 0 and neither hold_reply nor carry_out_late, nothing
        // runs and the entry keeps no status.
        if (!guard) {
            if (carriedOut)
                // Carried out when it came; only its answer was lost.
                finishLog(seq, *carriedOut, false);
            else if (f.carryOutLate && f.status == 0)
                finishLog(seq, dispatch(request), false, true);
            else if (f.status != 0)
                // An error answer nobody waits for any more: the request was
                // not carried out, and the log says so.
                finishLog(seq, Reply::raw(f.status, f.contentType, f.body), true);
            return;
        }
        Reply reply;
        bool late = false;
        // The log records the real result as not faulted, while the client sees the injected
        // error.
        if (carriedOut && f.status != 0) {
            // Carried out; the answer says otherwise.
            finishLog(seq, *carriedOut, false);
            write(guard.data(), request, Reply::raw(f.status, f.contentType, f.body));
            return;
        }
        if (carriedOut) {
            reply = std::move(*carriedOut);
        } else if (f.status == 0) {
            reply = dispatch(request);
            late = true;
        } else {
            reply = Reply::raw(f.status, f.contentType, f.body);
        }
        // An entry counts as faulted exactly when an error status was injected; it is late only
        // when carried out at the end of the delay.
        finishLog(seq, reply, f.status != 0, late);
        write(guard.data(), request, std::move(reply));
    });
    return true;
}

// Writes straight to the socket. The body is cleared before Content-Length is computed, so HEAD
// and OPTIONS answers send Content-Length: 0, and a 204 sends no Content-Length at all.
void StandinServer::write(QTcpSocket *socket, const Request &request, Reply reply)
{
    if (request.method == "OPTIONS" || reply.status == 204 || request.method == "HEAD")
        reply.body.clear();
    QByteArray out
        = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (reply.status != 204)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    // Only the request's own Connection header leads to a disconnect here; a Connection header
    // already set on the reply is written out but does not trigger one.
    const bool close = request.header("connection").toLower() == "close";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n" + reply.body;
    socket->write(out);
    if (close)
        socket->disconnectFromHost();
}

// Looks in the apikey header first and then in the apikey query parameter. A "Bearer " prefix is
// dropped, e.g. "Bearer abc" is compared as "abc". Only the configured anon key passes, and
// nullopt means accepted.
std::optional<Reply> StandinServer::checkApiKey(const Request &request) const
{
    QByteArray key = request.header("apikey");
    if (key.isEmpty())
        key = request.queryValue("apikey").toUtf8();
    if (key.isEmpty())
        return Reply::json(401,
            QJsonObject {{"message", "No API key found in request"},
                {"hint", "No `apikey` request header or url param was found."}});
    // The payment function's requests send the key as "Bearer <key>".
    if (key.startsWith("Bearer "))
        key = key.mid(7);
    if (!Crypto::constantTimeEquals(key, m_ctx.config.anonKey.toUtf8()))
        return Reply::json(401,
            QJsonObject {{"message", "Invalid API key"},
                {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
    return std::nullopt;
}

Reply StandinServer::dispatch(const Request &request)
{
    const QString &path = request.path;
    // Preflight requests are answered on every path before any key check.
    if (request.method == "OPTIONS") {
        Reply r = Reply::empty(204);
        r.setHeader("Access-Control-Allow-Origin", "*");
        r.setHeader("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS, HEAD");
        r.setHeader("Access-Control-Allow-Headers",
            "authorization, apikey, content-type, prefer, x-client-info, accept, accept-profile, "
            "content-profile, x-supabase-api-version");
        return r;
    }
    if (path.startsWith(QLatin1String("/auth/v1/"))) {
        // Drops the 9-character "/auth/v1/" prefix, e.g. "/auth/v1/token" becomes "token".
        const QString route = path.mid(9);
        // Pages that a browser opens carry no key.
        const bool open = route == QLatin1String("authorize") || route == QLatin1String("callback");
        if (!open) {
            if (auto refusal = checkApiKey(request))
                return *refusal;
        }
        return m_auth.handle(request, route);
    }
    if (path == QLatin1String("/rest/v1") || path.startsWith(QLatin1String("/rest/v1/"))) {
        if (auto refusal = checkApiKey(request))
            return *refusal;
        // "/rest/v1" alone gives an empty table name, and "/rest/v1/items/" gives "items" once the
        // trailing slash is chopped.
        QString table = path.mid(9);
        if (table.endsWith(QLatin1Char('/')))
            table.chop(1);
        return m_rest.handle(request, table);
    }
    if (path.startsWith(QLatin1String("/functions/v1/"))) {
        if (auto refusal = checkApiKey(request))
            return *refusal;
        if (path == QLatin1String("/functions/v1/stripe"))
            return m_payment.handleFunction(request);
        return Reply::json(
            404, QJsonObject {{"code", "NOT_FOUND"}, {"message", "Requested function was not found"}});
    }
    // Checkout pages are served without an API key check.
    if (path.startsWith(QLatin1String("/checkout/setup/")))
        return m_payment.handleCheckout(request);
    if (path == QLatin1String("/"))
        return Reply::raw(200, "text/plain; charset=utf-8", "Tessarwind backend stand-in\n");
    return Reply::json(404, QJsonObject {{"message", "no Route matched with those values"}});
}

// The first matching fault in the order they were added wins. An empty method matches any method,
// and a non-empty action must equal the body's JSON "action" string.
const StandinServer::Fault *StandinServer::takeFault(const Request &request)
{
    for (int i = 0; i < m_faults.size(); ++i) {
        Fault &f = m_faults[i];
        if (!f.method.isEmpty() && f.method != request.method)
            continue;
        const bool match = f.prefix ? request.path.startsWith(f.path) : request.path == f.path;
        if (!match)
            continue;
        if (!f.action.isEmpty()
            && QJsonDocument::fromJson(request.body).object().value(QLatin1String("action")).toString()
                != f.action)
            continue;
        // The copy is taken before the countdown, so it shows the count left when the fault fired.
        m_firedFault = f;
        // remaining -1 never runs out; a positive count falls by one per match. For example, times
        // 2 matches twice and is removed on the second match.
        if (f.remaining > 0 && --f.remaining == 0)
            m_faults.removeAt(i);
        return &m_firedFault;
    }
    return nullptr;
}

QJsonObject StandinServer::logEntry(const Request &request) const
{
    QJsonObject headers;
    const QByteArray apikey = request.header("apikey");
    if (!apikey.isEmpty()) {
        // A key equal to the anon key is logged exactly as sent; any other value is logged only as
        // "[other]".
        const QByteArray bare = apikey.startsWith("Bearer ") ? apikey.mid(7) : apikey;
        // The publishable key is public; anything else is not written down.
        headers.insert("apikey",
            bare == m_ctx.config.anonKey.toUtf8() ? QString::fromUtf8(apikey) : QStringLiteral("[other]"));
    }
    for (const QByteArray &name : {QByteArray("content-type"), QByteArray("prefer"), QByteArray("accept"),
             QByteArray("x-client-info"), QByteArray("x-supabase-api-version")}) {
        // Repeated values of one header are joined with ", ".
        const QList<QByteArray> values = request.headerValues(name);
        if (!values.isEmpty())
            headers.insert(QString::fromLatin1(name), QString::fromUtf8(values.join(", ")));
    }
    QString caller;
    const Caller c = m_auth.caller(request);
    switch (c.kind) {
    case Caller::Kind::None:
        caller = QStringLiteral("none");
        break;
    case Caller::Kind::Anon:
        caller = QStringLiteral("anon");
        break;
    case Caller::Kind::User:
        caller = QStringLiteral("user:") + c.userId;
        break;
    case Caller::Kind::Invalid:
        caller = QStringLiteral("invalid");
        break;
    case Caller::Kind::Expired:
        caller = QStringLiteral("expired");
        break;
    }
    QJsonArray params;
    // Pairs keep their order and any duplicate keys, which a JSON object would merge.
    for (const auto &[k, v] : request.query)
        params.append(QJsonArray {k, v});
    // The time comes from the database clock, so the offset set through the clock route shifts it.
    QJsonObject entry {{"time", Database::formatTimestamp(m_ctx.db.nowMicros())},
        {"method", QString::fromLatin1(request.method)}, {"path", request.path},
        {"query", QString::fromUtf8(request.rawQuery)}, {"params", params}, {"headers", headers},
        {"caller", caller}};
    if (!request.body.isEmpty()) {
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &err);
        // A body that is not JSON is logged as up to 4096 bytes of plain text, without redaction.
        if (err.error == QJsonParseError::NoError)
            entry.insert("body", redact(doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object())));
        else
            entry.insert("body_text", QString::fromUtf8(request.body.left(4096)));
    }
    return entry;
}

void StandinServer::finishLog(qint64 seq, const Reply &reply, bool faulted, bool late)
{
    // Searches newest first, since the entry is usually recent; an entry already dropped from the
    // log is not updated.
    for (auto it = m_log.rbegin(); it != m_log.rend(); ++it) {
        if (it->value("seq").toInteger() == seq) {
            it->insert("status", reply.status);
            it->insert("fault", faulted);
            // Carried out when its delay ended, after what came meanwhile.
            if (late) {
                it->insert("late", true);
                // m_nextSeq is the seq the next request will get. If seq 5 is delayed while 6 and
                // 7 arrive, done_seq is 8, meaning entries 6 and 7 came before 5 was carried out.
                it->insert("done_seq", m_nextSeq);
            }
            // How many rows a write answered with: a filtered write that
            // matched none answers 200 with no rows.
            const QJsonDocument body = QJsonDocument::fromJson(reply.body);
            // The row count is recorded only for real answers, never for injected bodies.
            if (!faulted && body.isArray())
                it->insert("rows", body.array().size());
            return;
        }
    }
}

Reply StandinServer::serviceRoute(const Request &request)
{
    const auto fail = [](int status, const QString &message) {
        return Reply::json(status, QJsonObject {{"error", message}});
    };
    // Test routes answer 404 unless a service key is configured, and then they need it as a Bearer
    // token.
    if (m_ctx.config.serviceKey.isEmpty())
        return fail(404, QStringLiteral("test routes are off: no service key is set"));
    const QByteArray auth = request.header("authorization");
    if (!auth.startsWith("Bearer ")
        || !Crypto::constantTimeEquals(auth.mid(7), m_ctx.config.serviceKey.toUtf8()))
        return fail(401, QStringLiteral("invalid service key"));

    // Drops the 11-character "/__standin/" prefix.
    const QString route = request.path.mid(11);
    const QByteArray &m = request.method;
    const QJsonObject body = parseBodyObject(request.body);

    // Clears data, log, faults and the clock offset; m_nextSeq and m_nextFaultId keep counting, so
    // seqs and fault ids are not reused.
    if (route == QLatin1String("reset") && m == "POST") {
        m_ctx.db.clearAll();
        m_log.clear();
        m_faults.clear();
        m_ctx.db.setClockOffsetSeconds(0);
        return Reply::json(200, QJsonObject {{"ok", true}});
    }
    if (route == QLatin1String("users") && m == "POST") {
        QString error;
        // Users are created confirmed unless the body says "confirmed": false.
        const auto user = m_auth.createUser(body.value("email").toString(), body.value("password").toString(),
            body.value("confirmed").toBool(true), body.value("user_metadata").toObject(), &error);
        if (!user)
            return fail(422, error);
        return Reply::json(201, *user);
    }
    if (route == QLatin1String("confirm") && m == "POST") {
        const auto user = m_auth.confirmUser(body.value("email").toString());
        if (!user)
            return fail(404, QStringLiteral("no such user"));
        return Reply::json(200, *user);
    }
    // Seeding bypasses the row policies. Methods other than POST and GET fall through to the final
    // 404.
    if (route.startsWith(QLatin1String("rows/"))) {
        const QString table = route.mid(5);
        if (m == "POST")
            return m_rest.seed(table, request.body);
        if (m == "GET")
            return m_rest.dump(table);
    }
    if (route == QLatin1String("payments") && m == "GET")
        return Reply::json(200, m_payment.snapshot());
    if (route == QLatin1String("payment-methods") && m == "POST") {
        QString error;
        QString card = body.value("card").toString();
        if (card.isEmpty())
            card = QStringLiteral("4242424242424242");
        const auto pm = m_payment.attachCard(body.value("user_id").toString(), card, &error);
        if (!pm)
            return fail(400, error);
        return Reply::json(201, *pm);
    }
    if (route == QLatin1String("requests")) {
        if (m == "GET")
            return Reply::json(200, QJsonObject {{"requests", QJsonArray::fromVariantList([this] {
                                                      QVariantList l;
                                                      for (const QJsonObject &o : m_log)
                                                          l.append(o.toVariantMap());
                                                      return l;
                                                  }())}});
        if (m == "DELETE") {
            m_log.clear();
            return Reply::empty(204);
        }
    }
    if (route == QLatin1String("faults")) {
        if (m == "POST") {
            Fault f;
            // The id is taken before validation, so a rejected fault still uses one up.
            f.id = m_nextFaultId++;
            // A missing method or "*" leaves the method empty, which matches any method.
            f.method = body.value("method").toString().toUpper().toLatin1();
            if (f.method == "*")
                f.method.clear();
            f.path = body.value("path").toString();
            if (f.path.isEmpty())
                return fail(400, QStringLiteral("a fault needs a path"));
            if (f.path.endsWith(QLatin1Char('*'))) {
                f.prefix = true;
                f.path.chop(1);
            }
            f.action = body.value("action").toString();
            // Status 0 means the fault only delays, holds or carries out late, and adds no error
            // answer of its own.
            f.status = body.value("status").toInt(0);
            f.delayMs = qMax(0, body.value("delay_ms").toInt(0));
            f.holdReply = body.value("hold_reply").toBool(false);
            f.carryOutLate = body.value("carry_out_late").toBool(false);
            f.carryOut = body.value("carry_out").toBool(false);
            // "times" is raised to at least 1; without it, remaining is -1 and the fault fires
            // until cleared.
            f.remaining = body.contains("times") ? qMax(1, body.value("times").toInt(1)) : -1;
            const QJsonValue b = body.value("body");
            // Objects and arrays are sent as compact JSON, strings as plain text; content_type
            // overrides either choice.
            if (b.isObject() || b.isArray()) {
                f.body = b.isObject() ? QJsonDocument(b.toObject()).toJson(QJsonDocument::Compact)
                                      : QJsonDocument(b.toArray()).toJson(QJsonDocument::Compact);
                f.contentType = "application/json; charset=utf-8";
            } else if (b.isString()) {
                f.body = b.toString().toUtf8();
                f.contentType = "text/plain; charset=utf-8";
            }
            if (body.value("content_type").isString())
                f.contentType = body.value("content_type").toString().toUtf8();
            if (f.status != 0 && (f.status < 100 || f.status > 599))
                return fail(400, QStringLiteral("status must be 100-599"));
            m_faults.append(f);
            return Reply::json(201, QJsonObject {{"id", f.id}});
        }
        if (m == "GET") {
            QJsonArray list;
            for (const Fault &f : m_faults)
                list.append(QJsonObject {{"id", f.id}, {"method", QString::fromLatin1(f.method)},
                    {"path", f.path + (f.prefix ? QStringLiteral("*") : QString())}, {"action", f.action},
                    {"status", f.status}, {"delay_ms", f.delayMs}, {"hold_reply", f.holdReply},
                    {"carry_out_late", f.carryOutLate}, {"carry_out", f.carryOut}, {"times", f.remaining}});
            return Reply::json(200, QJsonObject {{"faults", list}});
        }
        if (m == "DELETE") {
            m_faults.clear();
            return Reply::empty(204);
        }
    }
    if (route == QLatin1String("clock") && m == "POST") {
        // Fractional seconds are truncated, e.g. 90.7 becomes 90.
        const qint64 offset = qint64(body.value("offset_seconds").toDouble());
        m_ctx.db.setClockOffsetSeconds(offset);
        return Reply::json(200,
            QJsonObject {
                {"offset_seconds", offset}, {"now", Database::formatTimestamp(m_ctx.db.nowMicros())}});
    }
    return fail(404, QStringLiteral("unknown test route"));
}
