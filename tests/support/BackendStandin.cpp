#include "support/BackendStandin.h"

#include "platform/BackendSettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

// An array or object body comes back as such; an empty body, invalid JSON or any other document
// gives a null value.
QJsonValue BackendStandin::Result::json() const
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isArray())
        return doc.array();
    if (doc.isObject())
        return doc.object();
    return {};
}

// Header names are compared case-insensitively and the first match wins; an absent header gives an
// empty array.
QByteArray BackendStandin::Result::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

BackendStandin::BackendStandin(const QStringList &extraArguments)
    : m_arguments(extraArguments)
{
    // Two random 64-bit numbers in hex, joined; leading zeros are dropped, so the length varies.
    m_serviceKey = QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
}

BackendStandin::~BackendStandin()
{
    // Asks the process to end first, waits up to three seconds, and only then kills it.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

QString BackendStandin::program()
{
    return QStringLiteral(TESSARWIND_STANDIN_DIR "/tessarwind-backend-standin");
}

QString BackendStandin::defaultAnonKey()
{
    return QString::fromLatin1(BackendSettings::kDefaultPublishableKey);
}

bool BackendStandin::start()
{
    QStringList args = {QStringLiteral("--port"), QStringLiteral("0"),
        QStringLiteral("--password-iterations"), QStringLiteral("1000")};
    args += m_arguments;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARWIND_STANDIN_SERVICE_KEY"), m_serviceKey);
    m_process.setProcessEnvironment(env);
    // The child's stderr goes straight to the test's own, so stdout carries only the line parsed
    // below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), args);
    if (!m_process.waitForStarted(5000))
        return false;
    static const QRegularExpression line(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$"));
    QDeadlineTimer deadline(10000);
    QByteArray buffer;
    // The whole wait is bounded at ten seconds; each read gets the remaining time, at least 1 ms.
    while (!deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        buffer += m_process.readAllStandardOutput();
        const qsizetype nl = buffer.indexOf('\n');
        if (nl >= 0) {
            const auto m = line.match(QString::fromUtf8(buffer.left(nl)).trimmed());
            if (!m.hasMatch())
                return false;
            m_baseUrl = m.captured(1);
            return true;
        }
    }
    return false;
}

BackendStandin::Result BackendStandin::call(const QByteArray &method, const QString &path,
    const QByteArray &body, const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    QNetworkAccessManager nam;
    // Strict mode requires the path to arrive already percent-encoded.
    QNetworkRequest request(QUrl::fromEncoded((m_baseUrl + path).toUtf8(), QUrl::StrictMode));
    // Redirects are not followed, so a test sees the 3xx status and its Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(30000);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks in a nested event loop until the reply finishes; the 30-second transfer timeout
    // guarantees it does.
    loop.exec();
    Result result;
    // With no HTTP response, such as a refused connection, the status is 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    for (const auto &h : reply->rawHeaderPairs())
        result.headers.append(h);
    reply->deleteLater();
    return result;
}

BackendStandin::Result BackendStandin::api(const QByteArray &method, const QString &path,
    const QJsonValue &body, const QString &accessToken,
    const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    // Caller headers are appended after these defaults.
    QList<QPair<QByteArray, QByteArray>> all = {{"apikey", defaultAnonKey().toUtf8()}};
    QByteArray payload;
    // Any body other than an object or array is sent empty, without a Content-Type.
    if (body.isObject() || body.isArray()) {
        payload = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        all.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    }
    if (!accessToken.isEmpty())
        all.append(qMakePair(QByteArray("Authorization"), "Bearer " + accessToken.toUtf8()));
    all += headers;
    return call(method, path, payload, all);
}

BackendStandin::Result BackendStandin::service(
    const QByteArray &method, const QString &route, const QJsonValue &body) const
{
    QByteArray payload;
    if (body.isObject() || body.isArray())
        payload = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    return call(method, QStringLiteral("/__standin/") + route, payload,
        {{"Authorization", "Bearer " + m_serviceKey.toUtf8()}, {"Content-Type", "application/json"}});
}

// Creates the user through the service route, then answers the JSON of the password-grant token
// request.
QJsonValue BackendStandin::signUpAndIn(const QString &email, const QString &password)
{
    service("POST", QStringLiteral("users"), QJsonObject {{"email", email}, {"password", password}});
    return api("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
        QJsonObject {{"email", email}, {"password", password}})
        .json();
}
