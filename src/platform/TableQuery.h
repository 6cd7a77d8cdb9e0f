#pragma once

#include "platform/BackendClient.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// One request to the REST database API over a table: a column list,
// equality and inequality filters and an order, then a read, insert, upsert,
// update or delete. Filter values are percent-encoded completely, so a value
// such as "a&b", "x,y" or "c=eq.d" can only ever match itself.
//
//   client.from("blocklists").select("name, sites").eq("user_id", id).get()
class TableQuery final
{
public:
    TableQuery(BackendClient *client, QString table);

    // Columns to read, or to read back after a write ("*" for all).
    TableQuery &select(const QString &columns = QStringLiteral("*"));
    TableQuery &eq(const QString &column, const QString &value);
    TableQuery &neq(const QString &column, const QString &value);
    // Sorts by the column; rows without a value come last unless nullsFirst.
    TableQuery &order(const QString &column, bool ascending, bool nullsFirst = false);

    // Each answers with the rows the backend returned: the rows read, or the
    // written rows when select() asked for them back, else none.
    BackendClient::Reply<QJsonArray> get() const;
    // As get(), with the reply as it came: a long one is read with rows()
    // where it does not hold the main thread.
    BackendClient::Reply<BackendClient::HttpReply> getReply() const;
    BackendClient::Reply<QJsonArray> insert(const QJsonObject &row) const;
    // Inserts, or merges into the row that has the same values in the
    // conflict columns ("user_id,name").
    BackendClient::Reply<QJsonArray> upsert(const QJsonObject &row, const QString &onConflict) const;
    // Inserts, or leaves the row that has the same values in the conflict
    // columns as it is: sending it twice does no harm.
    BackendClient::Reply<QJsonArray> insertIfAbsent(const QJsonObject &row, const QString &onConflict) const;
    BackendClient::Reply<QJsonArray> update(const QJsonObject &changes) const;
    BackendClient::Reply<QJsonArray> remove() const;

    // The encoded query of the request (without "?"), for a write when write.
    QByteArray encodedQuery(bool write, const QString &onConflict = QString()) const;
    // Percent-encodes everything but the unreserved characters of RFC 3986.
    static QByteArray encodeValue(const QString &value);
    // The rows of a reply with a success status: none for an empty body,
    // one for an object. Callable from any thread.
    static Result<QJsonArray, BackendError> rows(const BackendClient::HttpReply &reply);

private:
    // An insert that meets an existing row resolves as `resolution` says.
    BackendClient::Reply<QJsonArray> insertResolving(
        const QJsonObject &row, const QString &onConflict, const QByteArray &resolution) const;
    BackendClient::Reply<QJsonArray> run(const QByteArray &verb, const QByteArray &query,
        const QByteArray &prefer, const QByteArray &body) const;
    // Sends the request; an answer with an error status is a failure.
    BackendClient::Reply<BackendClient::HttpReply> exchange(const QByteArray &verb, const QByteArray &query,
        const QByteArray &prefer, const QByteArray &body) const;

    BackendClient *m_client;
    QString m_table;
    QString m_select;
    bool m_hasSelect = false;
    QList<QPair<QString, QString>> m_filters; // column, "op.value"
    QString m_order;
};
