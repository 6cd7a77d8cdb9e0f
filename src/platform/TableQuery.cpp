#include "platform/TableQuery.h"

#include <QJsonDocument>
#include <QNetworkRequest>

TableQuery::TableQuery(BackendClient *client, QString table)
    : m_client(client)
    , m_table(std::move(table))
{ }

TableQuery BackendClient::from(const QString &table)
{
    return TableQuery(this, table);
}

TableQuery &TableQuery::select(const QString &columns)
{
    // "name, sites" -> "name,sites": blanks outside quotes mean nothing to
    // the protocol.
    QString cleaned;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c.isSpace() && !quoted)
            continue;
        cleaned += c;
    }
    m_select = cleaned;
    m_hasSelect = true;
    return *this;
}

TableQuery &TableQuery::eq(const QString &column, const QString &value)
{
    m_filters.append({column, QStringLiteral("eq.") + value});
    return *this;
}

TableQuery &TableQuery::neq(const QString &column, const QString &value)
{
    m_filters.append({column, QStringLiteral("neq.") + value});
    return *this;
}

TableQuery &TableQuery::order(const QString &column, bool ascending, bool nullsFirst)
{
    m_order = column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"))
        + (nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast"));
    return *this;
}

QByteArray TableQuery::encodeValue(const QString &value)
{
    return value.toUtf8().toPercentEncoding();
}

QByteArray TableQuery::encodedQuery(bool write, const QString &onConflict) const
{
    QList<QByteArray> parts;
    if (m_hasSelect)
        parts.append("select=" + encodeValue(m_select));
    else if (!write)
        parts.append("select=*");
    if (!onConflict.isEmpty())
        parts.append("on_conflict=" + encodeValue(onConflict));
    for (const auto &[column, condition] : m_filters)
        parts.append(encodeValue(column) + '=' + encodeValue(condition));
    if (!m_order.isEmpty())
        parts.append("order=" + encodeValue(m_order));
    return parts.join('&');
}

BackendClient::Reply<QJsonArray> TableQuery::get() const
{
    return run("GET", encodedQuery(false), QByteArray(), QByteArray());
}

BackendClient::Reply<BackendClient::HttpReply> TableQuery::getReply() const
{
    return exchange("GET", encodedQuery(false), QByteArray(), QByteArray());
}

BackendClient::Reply<QJsonArray> TableQuery::insert(const QJsonObject &row) const
{
    return run("POST", encodedQuery(true), m_hasSelect ? "return=representation" : "return=minimal",
        QJsonDocument(row).toJson(QJsonDocument::Compact));
}

BackendClient::Reply<QJsonArray> TableQuery::upsert(const QJsonObject &row, const QString &onConflict) const
{
    return insertResolving(row, onConflict, "merge-duplicates");
}

BackendClient::Reply<QJsonArray> TableQuery::insertIfAbsent(
    const QJsonObject &row, const QString &onConflict) const
{
    return insertResolving(row, onConflict, "ignore-duplicates");
}

BackendClient::Reply<QJsonArray> TableQuery::insertResolving(
    const QJsonObject &row, const QString &onConflict, const QByteArray &resolution) const
{
    return run("POST", encodedQuery(true, onConflict),
        "resolution=" + resolution + ',' + (m_hasSelect ? "return=representation" : "return=minimal"),
        QJsonDocument(row).toJson(QJsonDocument::Compact));
}

BackendClient::Reply<QJsonArray> TableQuery::update(const QJsonObject &changes) const
{
    return run("PATCH", encodedQuery(true), m_hasSelect ? "return=representation" : "return=minimal",
        QJsonDocument(changes).toJson(QJsonDocument::Compact));
}

BackendClient::Reply<QJsonArray> TableQuery::remove() const
{
    return run(
        "DELETE", encodedQuery(true), m_hasSelect ? "return=representation" : "return=minimal", QByteArray());
}

BackendClient::Reply<QJsonArray> TableQuery::run(
    const QByteArray &verb, const QByteArray &query, const QByteArray &prefer, const QByteArray &body) const
{
    Promise<Result<QJsonArray, BackendError>> promise;
    exchange(verb, query, prefer, body)
        .then([promise](const Result<BackendClient::HttpReply, BackendError> &reply) {
            if (reply)
                promise.resolve(rows(reply.value()));
            else
                promise.resolve(reply.error());
        });
    return promise.future();
}

BackendClient::Reply<BackendClient::HttpReply> TableQuery::exchange(
    const QByteArray &verb, const QByteArray &query, const QByteArray &prefer, const QByteArray &body) const
{
    QUrl url = m_client->settings().endpoint(QStringLiteral("/rest/v1/") + m_table);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    BackendClient *client = m_client;
    Promise<Result<BackendClient::HttpReply, BackendError>> promise;
    client->bearerToken().then(
        client, [client, url, verb, prefer, body, promise](const Result<QString, BackendError> &bearer) {
            if (!bearer) {
                promise.resolve(bearer.error().beforeSending());
                return;
            }
            QNetworkRequest request = client->request(url, bearer.value());
            if (!prefer.isEmpty())
                request.setRawHeader("Prefer", prefer);
            client->send(verb, request, body).then(client, [promise](const auto &result) {
                if (result && result.value().status >= 400)
                    promise.resolve(BackendError::fromHttpReply(result.value().status, result.value().body));
                else
                    promise.resolve(result);
            });
        });
    return promise.future();
}

Result<QJsonArray, BackendError> TableQuery::rows(const BackendClient::HttpReply &reply)
{
    if (reply.body.trimmed().isEmpty())
        return QJsonArray();
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (document.isArray())
        return document.array();
    if (document.isObject())
        return QJsonArray {document.object()};
    return BackendError(BackendError::Kind::InvalidResponse,
        QStringLiteral("The REST API answered with something other than JSON rows."), reply.status);
}
