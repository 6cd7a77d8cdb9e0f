#include "support/BackendStandinProcess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTest>
#include <QUuid>

BackendStandinProcess::BackendStandinProcess(const QStringList &options)
    : m_serviceKey(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QStringList arguments{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--service-key"),
                          m_serviceKey, QStringLiteral("--password-iterations"), QStringLiteral("1000")};
    arguments += options;
    m_process.setProgram(QStringLiteral(TESSARWIND_STANDIN_DIR "/tessarwind-backend-standin"));
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    m_process.start();
    if (!m_process.waitForStarted(10'000)) {
        qWarning("stand-in backend did not start: %s", qPrintable(m_process.errorString()));
        return;
    }
    QByteArray output;
    QDeadlineTimer deadline(15'000);
    while (!deadline.hasExpired() && !output.contains('\n')) {
        if (!m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        output += m_process.readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    const QByteArray prefix = "listening on ";
    if (!line.startsWith(prefix)) {
        qWarning("stand-in backend did not report its address: %s %s", line.constData(),
                 m_process.readAllStandardError().constData());
        return;
    }
    m_url = QUrl(QString::fromLatin1(line.mid(prefix.size())));
}

BackendStandinProcess::~BackendStandinProcess()
{
    stop();
}

void BackendStandinProcess::stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }
}

QPair<int, QJsonValue> BackendStandinProcess::service(const QByteArray &method, const QString &route,
                                                      const QJsonValue &body)
{
    QUrl url = m_url;
    url.setPath(QStringLiteral("/__standin/") + route);
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + m_serviceKey.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QByteArray payload;
    if (body.isObject())
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = payload.isEmpty() ? m_network.sendCustomRequest(request, method)
                                             : m_network.sendCustomRequest(request, method, payload);
    QDeadlineTimer deadline(15'000);
    while (!reply->isFinished() && !deadline.hasExpired())
        QTest::qWait(2);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    if (document.isArray())
        return {status, document.array()};
    return {status, document.object()};
}

QJsonObject BackendStandinProcess::createUser(const QString &email, const QString &password, bool confirmed,
                                              const QJsonObject &metadata)
{
    const auto [status, user] = service("POST", QStringLiteral("users"),
                                        QJsonObject{{QStringLiteral("email"), email},
                                                    {QStringLiteral("password"), password},
                                                    {QStringLiteral("confirmed"), confirmed},
                                                    {QStringLiteral("user_metadata"), metadata}});
    if (status != 201)
        qWarning("creating a user failed with %d", status);
    return user.toObject();
}

void BackendStandinProcess::confirm(const QString &email)
{
    service("POST", QStringLiteral("confirm"), QJsonObject{{QStringLiteral("email"), email}});
}

QJsonArray BackendStandinProcess::seed(const QString &table, const QJsonArray &rows)
{
    const auto [status, stored] = service("POST", QStringLiteral("rows/") + table, rows);
    if (status >= 300)
        qWarning("seeding %s failed with %d: %s", qPrintable(table), status,
                 QJsonDocument(stored.toObject()).toJson().constData());
    return stored.toArray();
}

QJsonArray BackendStandinProcess::rows(const QString &table)
{
    return service("GET", QStringLiteral("rows/") + table).second.toArray();
}

QJsonArray BackendStandinProcess::requests()
{
    return service("GET", QStringLiteral("requests")).second.toObject().value(QLatin1String("requests")).toArray();
}

void BackendStandinProcess::clearRequests()
{
    service("DELETE", QStringLiteral("requests"));
}

void BackendStandinProcess::addFault(const QJsonObject &fault)
{
    service("POST", QStringLiteral("faults"), fault);
}

QJsonObject BackendStandinProcess::payments()
{
    return service("GET", QStringLiteral("payments")).second.toObject();
}

QJsonObject BackendStandinProcess::attachCard(const QString &userId)
{
    return service("POST", QStringLiteral("payment-methods"), QJsonObject{{QStringLiteral("user_id"), userId}})
        .second.toObject();
}
