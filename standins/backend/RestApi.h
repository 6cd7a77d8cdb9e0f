#pragma once

#include "Context.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariant>
#include <QVector>

#include <optional>

class AuthApi;

// The REST database API under /rest/v1/<table>: select with column lists,
// eq/neq/is/in/gt/gte/lt/lte filters, order with nullsfirst/nullslast,
// insert, upsert (on_conflict with merge or ignore), update and delete, the
// Prefer header and the API's error bodies. Row policies: a caller sees and
// changes only rows whose user_id is its own user's; anonymous callers see
// nothing. Every value reaches SQLite as a bound parameter; identifiers come
// only from the fixed table definitions.
class RestApi final
{
public:
    RestApi(Context &context, AuthApi &auth);

    Reply handle(const Request &request, const QString &tableName);

    // For the test routes: rows written past the row policies, and every row read.
    Reply seed(const QString &tableName, const QByteArray &body);
    Reply dump(const QString &tableName) const;

private:
    struct Row
    {
        qint64 rowid = 0;
        QVector<QVariant> values;
    };
    struct Where
    {
        QString sql;
        QVariantList binds;
    };
    struct Selection
    {
        QList<QPair<QString, int>> fields; // output name, column index
    };
    struct Access
    {
        bool bypass = false; // test seeding
        Caller caller;
    };
    struct Prefer
    {
        QString returning; // "", minimal, representation, headers-only
        QString resolution; // "", merge-duplicates, ignore-duplicates
        bool missingDefault = false;
    };

    Reply select(const Request &request, const TableDef &table, const Access &access);
    Reply insert(const Request &request, const TableDef &table, const Access &access);
    Reply update(const Request &request, const TableDef &table, const Access &access);
    Reply remove(const Request &request, const TableDef &table, const Access &access);

    std::optional<Selection> parseSelect(const TableDef &table, const QString &text, Reply *error) const;
    std::optional<Selection> returnedColumns(
        const Request &request, const TableDef &table, const Prefer &prefer, Reply *error) const;
    static Reply changedRows(const Prefer &prefer, const QJsonArray &rows);
    // Filters from the query (and the row policy); `hasFilters` tells whether
    // the request named any.
    std::optional<Where> buildWhere(const Request &request, const TableDef &table, const Access &access,
        bool *hasFilters, Reply *error) const;
    std::optional<QString> buildOrder(const TableDef &table, const QString &text, Reply *error) const;

    QList<Row> load(const TableDef &table, const Where &where, const QString &order = {}, qint64 limit = -1,
        qint64 offset = 0) const;
    bool writeRow(const TableDef &table, Row &row, bool isNew);
    std::optional<Reply> storeRow(const TableDef &table, Row &row, const Access &access, bool isNew);
    void deleteRow(const TableDef &table, qint64 rowid);

    bool visible(const TableDef &table, const Row &row, const Access &access) const;
    std::optional<Reply> checkRow(const TableDef &table, const Row &row, const Access &access,
        qint64 ignoreRowid, const QString &skipKey) const;
    std::optional<Row> findByKey(
        const TableDef &table, const QStringList &columns, const Row &row, qint64 ignoreRowid) const;

    QJsonObject rowJson(const TableDef &table, const Row &row, const Selection &selection) const;
    Reply error(int status, const QString &code, const QString &message, const QString &details = {},
        const QString &hint = {}) const;
    Reply unknownTable(const QString &tableName) const;
    Reply policyError(const TableDef &table, const Access &access, bool usingExpression) const;
    static Prefer parsePrefer(const Request &request);

    Context &m_ctx;
    AuthApi &m_auth;
};
