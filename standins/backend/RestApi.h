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
    // One filter parameter's value: `[not.]op.operand`.
    struct Filter
    {
        QString text;
        bool negate = false;
        QString op;
        bool hasOperand = false;
        QString operand;

        static Filter parse(const QString &text);
    };
    // What an insert or upsert asks for.
    struct Insertion
    {
        Prefer prefer;
        QStringList payload; // the columns the objects give
        const UniqueKey *target = nullptr; // the key an upsert merges on
        Selection selection; // the columns sent back

        bool upsert() const;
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
    static Where ownRowsOnly(const Access &access);
    static Where allOf(const QList<Where> &clauses);
    std::optional<Where> filterClause(
        const TableDef &table, const QString &key, const QString &value, Reply *error) const;
    Reply filterParseFailure(const Filter &filter) const;
    std::optional<QVariant> operandValue(const Column &column, const QString &text, Reply *error) const;
    std::optional<Where> comparisonClause(const Column &column, const Filter &filter, Reply *error) const;
    std::optional<Where> isClause(const Column &column, const Filter &filter, Reply *error) const;
    std::optional<Where> inClause(const Column &column, const Filter &filter, Reply *error) const;
    std::optional<QString> buildOrder(const TableDef &table, const QString &text, Reply *error) const;

    // An insert's steps.
    std::optional<QList<QJsonObject>> parseObjects(const QByteArray &body, Reply *error) const;
    std::optional<Insertion> planInsertion(
        const Request &request, const TableDef &table, const QList<QJsonObject> &objects, Reply *error) const;
    std::optional<QStringList> payloadColumns(
        const Request &request, const TableDef &table, const QList<QJsonObject> &objects, Reply *error) const;
    std::optional<const UniqueKey *> conflictTarget(
        const Request &request, const TableDef &table, bool upsert, Reply *error) const;
    std::optional<Reply> insertAll(const TableDef &table, const Access &access, const Insertion &insertion,
        const QList<QJsonObject> &objects, QJsonArray *out);
    std::optional<Reply> insertOne(const TableDef &table, const Access &access, const Insertion &insertion,
        const QJsonObject &object, QJsonArray *out);
    std::optional<Row> rowFromObject(const TableDef &table, const Insertion &insertion,
        const QJsonObject &object, QVector<bool> *given, Reply *error) const;
    QVariant columnDefault(const Column &column) const;
    static Reply inserted(const Insertion &insertion, const QJsonArray &rows);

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
