/*
 * Serves a REST interface over the SQL tables that Database describes. handle() resolves the
 * caller through AuthApi, refuses expired or invalid tokens, and sends GET/HEAD, POST, PATCH and
 * DELETE to select, insert, update and remove. Query parameters become one parameterised WHERE
 * clause, which buildWhere ANDs with the caller's own-rows policy unless access bypasses it, plus
 * an ORDER BY and LIMIT/OFFSET. Rows are loaded with their rowid, so later writes and deletes
 * target exactly those rows. Each write passes checkRow (policy, not-null, unique keys) before
 * writeRow, inside one transaction per request. seed and dump bypass the policy for test setup.
 */
#include "RestApi.h"

#include "AuthApi.h"
#include "Crypto.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

// Warnings about failed SQL in load and writeRow are logged under this category.
Q_LOGGING_CATEGORY(lcRest, "tessarwind.standin.rest", QtInfoMsg)

namespace {

// buildWhere skips query keys in this list because they steer the query rather than filter it; any
// other key must name a column or the request fails.
const QStringList kReservedParams
    = {"select", "order", "limit", "offset", "on_conflict", "columns", "apikey"};

// All callers pass names taken from the TableDef, never raw request text, so the quoting only has
// to mark the text as an identifier.
QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

// Exact, case-sensitive linear search. A result of -1 means the table has no such column, and
// callers turn that into a 400.
int columnIndex(const TableDef &table, const QString &name)
{
    for (int i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].name == name)
            return i;
    }
    return -1;
}

// Splits on commas outside double quotes and parentheses.
QStringList splitTopLevel(const QString &text)
{
    // Example: `a,"b,c",f(x,y)` gives `a`, `"b,c"` and `f(x,y)`. Quotes and parentheses stay in
    // the pieces for unquote and the select checks to see. Empty text gives one empty piece.
    QStringList parts;
    QString current;
    int depth = 0;
    bool quotedPart = false;
    for (const QChar ch : text) {
        if (ch == QLatin1Char('"'))
            quotedPart = !quotedPart;
        else if (!quotedPart && ch == QLatin1Char('('))
            ++depth;
        else if (!quotedPart && ch == QLatin1Char(')'))
            --depth;
        // Only a comma at depth 0 outside quotes separates pieces, and that comma is dropped.
        // Every other character, including quotes and parentheses, is kept in the current piece.
        if (ch == QLatin1Char(',') && depth == 0 && !quotedPart) {
            parts.append(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    // The last piece is always appended, even when empty, so `a,` gives `a` and an empty string.
    parts.append(current);
    return parts;
}

// Trims whitespace, then removes one enclosing pair of double quotes and turns each escaped quote
// inside into a plain quote. For example ` "my \"col\"" ` becomes `my "col"`. Text that lacks
// either end quote is only trimmed.
QString unquote(QString s)
{
    s = s.trimmed();
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return s;
}

// Maps each filter operator to its SQL operator. filterClause also uses the keys to decide which
// operators comparisonClause handles.
const QHash<QString, QString> kComparisons
    = {{"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};

// Ids compare without regard to case (the program sends them upper-cased).
QString comparedColumn(const Column &column)
{
    return column.type == ColumnType::Uuid ? QStringLiteral("lower(%1)").arg(quoted(column.name))
                                           : quoted(column.name);
}

// Must stay paired with comparedColumn: a uuid column is lowered on both sides, so the bound value
// has to be lowered as well.
QString valueMark(const Column &column)
{
    return column.type == ColumnType::Uuid ? QStringLiteral("lower(?)") : QStringLiteral("?");
}

// Renders the row in column order as constraint-error detail: null as `null`, arrays as compact
// JSON, booleans as `t`/`f`, numbers truncated to integers, and anything else as its string.
QString failingRow(const TableDef &table, const QVector<QVariant> &values)
{
    QStringList parts;
    for (int i = 0; i < table.columns.size(); ++i) {
        const QJsonValue v = Database::toJson(table.columns[i], values[i]);
        if (v.isNull())
            parts.append(QStringLiteral("null"));
        else if (v.isArray())
            parts.append(QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)));
        else if (v.isBool())
            parts.append(v.toBool() ? QStringLiteral("t") : QStringLiteral("f"));
        else if (v.isDouble())
            parts.append(QString::number(qint64(v.toDouble())));
        else
            parts.append(v.toString());
    }
    return QStringLiteral("Failing row contains (%1).").arg(parts.join(QStringLiteral(", ")));
}

} // namespace

RestApi::RestApi(Context &context, AuthApi &auth)
    : m_ctx(context)
    , m_auth(auth)
{ }

// Every error body carries all four keys. An empty details or hint is sent as JSON null, not as an
// empty string.
Reply RestApi::error(int status, const QString &code, const QString &message, const QString &details,
    const QString &hint) const
{
    return Reply::json(status,
        QJsonObject {{"code", code}, {"details", details.isEmpty() ? QJsonValue::Null : QJsonValue(details)},
            {"hint", hint.isEmpty() ? QJsonValue::Null : QJsonValue(hint)}, {"message", message}});
}

// A 404 for any name that Database::table does not know. seed and dump use it as well.
Reply RestApi::unknownTable(const QString &tableName) const
{
    return error(404, QStringLiteral("PGRST205"),
        QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(tableName));
}

// usingExpression adds the " (USING expression)" suffix. insertOne sets it when an upsert finds an
// existing row the caller may not touch; checkRow leaves it off for the row being written.
Reply RestApi::policyError(const TableDef &table, const Access &access, bool usingExpression) const
{
    // Refused by a row policy: 403 for a signed-in caller, 401 for anyone else.
    return error(access.caller.isUser() ? 403 : 401, QStringLiteral("42501"),
        QStringLiteral("new row violates row-level security policy%1 for table \"%2\"")
            .arg(usingExpression ? QStringLiteral(" (USING expression)") : QString(), table.name));
}

// Reads every Prefer header and each comma-separated item in it. A later item replaces an earlier
// one of the same kind, and unknown items are ignored. For example, `return=minimal,
// resolution=merge-duplicates` gives returning "minimal" and resolution "merge-duplicates". The
// mid offsets are the lengths of the prefixes (7 and 11).
RestApi::Prefer RestApi::parsePrefer(const Request &request)
{
    Prefer p;
    for (const QByteArray &header : request.headerValues("prefer")) {
        for (const QByteArray &raw : header.split(',')) {
            const QString item = QString::fromUtf8(raw.trimmed());
            if (item.startsWith(QLatin1String("return=")))
                p.returning = item.mid(7);
            else if (item.startsWith(QLatin1String("resolution=")))
                p.resolution = item.mid(11);
            else if (item == QLatin1String("missing=default"))
                p.missingDefault = true;
        }
    }
    return p;
}

Reply RestApi::handle(const Request &request, const QString &tableName)
{
    // An empty table name gets a fixed description document, answered before any caller check.
    if (tableName.isEmpty())
        return Reply::json(
            200, QJsonObject {{"swagger", "2.0"}, {"info", QJsonObject {{"title", "standin"}}}});
    const TableDef *table = Database::table(tableName);
    if (!table)
        return unknownTable(tableName);
    Access access;
    access.caller = m_auth.caller(request);
    // Expired and invalid tokens stop here with a 401 and a WWW-Authenticate header, before any
    // SQL runs. Every other caller kind goes on, and the row policy decides what it may read or
    // write.
    if (access.caller.kind == Caller::Kind::Expired) {
        Reply r = error(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
        r.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"JWT expired\"");
        return r;
    }
    if (access.caller.kind == Caller::Kind::Invalid) {
        Reply r = error(401, QStringLiteral("PGRST301"), QStringLiteral("JWSError JWSInvalidSignature"));
        r.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        return r;
    }
    const QByteArray &m = request.method;
    // HEAD runs the full select so its status and headers match GET; select clears the body at the
    // end.
    if (m == "GET" || m == "HEAD")
        return select(request, *table, access);
    if (m == "POST")
        return insert(request, *table, access);
    if (m == "PATCH")
        return update(request, *table, access);
    if (m == "DELETE")
        return remove(request, *table, access);
    return error(405, QStringLiteral("PGRST117"),
        QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(m)));
}

// Accepts `*`, `name`, `alias:name` and quoted names, mixed freely. For example, `id,title:name`
// yields (id, index of id) and (title, index of name). An empty or `*` text selects every column
// under its own name, in table order.
std::optional<RestApi::Selection> RestApi::parseSelect(
    const TableDef &table, const QString &text, Reply *err) const
{
    Selection s;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("*")) {
        for (int i = 0; i < table.columns.size(); ++i)
            s.fields.append({table.columns[i].name, i});
        return s;
    }
    for (const QString &rawItem : splitTopLevel(trimmed)) {
        QString item = rawItem.trimmed();
        if (item == QLatin1String("*")) {
            for (int i = 0; i < table.columns.size(); ++i)
                s.fields.append({table.columns[i].name, i});
            continue;
        }
        QString alias;
        const qsizetype colon = item.indexOf(QLatin1Char(':'));
        // colon > 0 stops a leading colon from being read as an alias. The `::` test keeps a cast
        // such as `a::text` from being read as alias `a`; the cast is then rejected below.
        if (colon > 0 && item.mid(colon, 2) != QLatin1String("::")) {
            alias = unquote(item.left(colon));
            item = item.mid(colon + 1).trimmed();
        }
        if (item.contains(QLatin1Char('(')) || item.contains(QLatin1String("::"))
            || item.contains(QLatin1String("->")) || item.isEmpty()) {
            *err = error(400, QStringLiteral("PGRST100"),
                QStringLiteral("\"failed to parse select parameter (%1)\"").arg(text),
                QStringLiteral("unsupported select item \"%1\"").arg(rawItem.trimmed()));
            return std::nullopt;
        }
        const QString name = unquote(item);
        const int idx = columnIndex(table, name);
        if (idx < 0) {
            *err = error(400, QStringLiteral("42703"),
                QStringLiteral("column %1.%2 does not exist").arg(table.name, name));
            return std::nullopt;
        }
        // A name may repeat. rowJson inserts the fields into a QJsonObject, so a later field with
        // the same name replaces the earlier one.
        s.fields.append({alias.isEmpty() ? name : alias, idx});
    }
    return s;
}

// Puts the policy clause first unless access bypasses it, then adds one clause per non-reserved
// parameter. hasFilters counts only those parameters, not the policy, because update and remove
// refuse to run without a filter. The first bad filter stops the build with its error.
std::optional<RestApi::Where> RestApi::buildWhere(
    const Request &request, const TableDef &table, const Access &access, bool *hasFilters, Reply *err) const
{
    QList<Where> clauses;
    if (!access.bypass)
        clauses.append(ownRowsOnly(access));
    *hasFilters = false;
    for (const auto &[key, value] : request.query) {
        if (kReservedParams.contains(key))
            continue;
        const auto clause = filterClause(table, key, value, err);
        if (!clause)
            return std::nullopt;
        clauses.append(*clause);
        *hasFilters = true;
    }
    return allOf(clauses);
}

// The row policy: the caller's own rows only, none for anyone else.
RestApi::Where RestApi::ownRowsOnly(const Access &access)
{
    // Callers that are not users get `0`, which matches no row, so an anonymous read returns an
    // empty array instead of an error.
    if (!access.caller.isUser())
        return Where {QStringLiteral("0"), {}};
    // Both sides are lowered, so upper- and lower-case ids match.
    return Where {QStringLiteral("lower(\"user_id\") = lower(?)"), {access.caller.userId}};
}

// Binds are joined in clause order, the same order as the `?` marks in the joined SQL, so the two
// must be built together. No clauses gives `1`, which matches every row; that happens only under
// bypass with no filters.
RestApi::Where RestApi::allOf(const QList<Where> &clauses)
{
    Where all;
    QStringList sql;
    for (const Where &clause : clauses) {
        sql.append(clause.sql);
        all.binds += clause.binds;
    }
    all.sql = sql.isEmpty() ? QStringLiteral("1") : sql.join(QStringLiteral(" AND "));
    return all;
}

// One `column=[not.]operator.operand` parameter.
std::optional<RestApi::Where> RestApi::filterClause(
    const TableDef &table, const QString &key, const QString &value, Reply *err) const
{
    // `or`, `and` and `not.`-prefixed keys are refused before the column lookup, which would
    // otherwise report them as unknown columns.
    if (key == QLatin1String("or") || key == QLatin1String("and") || key.startsWith(QLatin1String("not."))) {
        *err = error(400, QStringLiteral("PGRST100"),
            QStringLiteral("\"failed to parse logic tree (%1)\"").arg(value),
            QStringLiteral("logic trees are not supported here"));
        return std::nullopt;
    }
    const int idx = columnIndex(table, key);
    if (idx < 0) {
        *err = error(
            400, QStringLiteral("42703"), QStringLiteral("column %1.%2 does not exist").arg(table.name, key));
        return std::nullopt;
    }
    // A value with no dot has no operand and fails to parse. Negation wraps the whole clause:
    // `age=not.gt.5` becomes `NOT ("age" > ?)` with 5 bound. In SQL, rows where the column is null
    // match neither the clause nor its negation.
    const Filter filter = Filter::parse(value);
    std::optional<Where> clause;
    if (!filter.hasOperand)
        *err = filterParseFailure(filter);
    else if (kComparisons.contains(filter.op))
        clause = comparisonClause(table.columns[idx], filter, err);
    else if (filter.op == QLatin1String("is"))
        clause = isClause(table.columns[idx], filter, err);
    else if (filter.op == QLatin1String("in"))
        clause = inClause(table.columns[idx], filter, err);
    else
        *err = filterParseFailure(filter);
    if (clause && filter.negate)
        clause->sql = QStringLiteral("NOT (%1)").arg(clause->sql);
    return clause;
}

// Example: `not.in.(1,2)` gives negate true, op `in` and operand `(1,2)`. Only the first dot
// splits, so `eq.1.5` gives op `eq` and operand `1.5`. `eq` alone gives op `eq` and hasOperand
// false.
RestApi::Filter RestApi::Filter::parse(const QString &text)
{
    Filter filter;
    filter.text = text;
    QString rest = text;
    if (rest.startsWith(QLatin1String("not."))) {
        filter.negate = true;
        rest = rest.mid(4);
    }
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    filter.hasOperand = dot >= 0;
    filter.op = dot < 0 ? rest : rest.left(dot);
    filter.operand = dot < 0 ? QString() : rest.mid(dot + 1);
    return filter;
}

// The reported column is the op's length plus one. For `foo.bar`, op `foo` gives column 4.
Reply RestApi::filterParseFailure(const Filter &filter) const
{
    return error(400, QStringLiteral("PGRST100"),
        QStringLiteral("\"failed to parse filter (%1)\" (line 1, column %2)")
            .arg(filter.text)
            .arg(filter.op.size() + 1),
        QStringLiteral("unexpected \"%1\" expecting an operator").arg(filter.op));
}

// The operand as the column's value, or the error the database gives.
std::optional<QVariant> RestApi::operandValue(const Column &column, const QString &text, Reply *err) const
{
    // Conversion is left to Database::fromText, and its code and message pass through unchanged as
    // a 400.
    DbError dbe;
    const auto value = Database::fromText(column, text, &dbe);
    if (!value)
        *err = error(400, dbe.code, dbe.message);
    return value;
}

// eq, neq, gt, gte, lt, lte.
std::optional<RestApi::Where> RestApi::comparisonClause(
    const Column &column, const Filter &filter, Reply *err) const
{
    const auto value = operandValue(column, filter.operand, err);
    if (!value)
        return std::nullopt;
    // Example: a uuid column `id` with `eq.ABC` gives `lower("id") = lower(?)`, bound to the
    // converted operand.
    return Where {QStringLiteral("%1 %2 %3")
                      .arg(comparedColumn(column), kComparisons.value(filter.op), valueMark(column)),
        {*value}};
}

// is.null, is.not_null, and for booleans is.true, is.false, is.unknown.
std::optional<RestApi::Where> RestApi::isClause(const Column &column, const Filter &filter, Reply *err) const
{
    // The operand is compared without regard to case. Booleans are compared against 1 and 0.
    // `unknown`, `true` and `false` are accepted only on boolean columns; on any other column they
    // fall through to the parse failure.
    const QString col = quoted(column.name);
    const QString operand = filter.operand.toLower();
    const bool boolean = column.type == ColumnType::Boolean;
    if (operand == QLatin1String("null") || (boolean && operand == QLatin1String("unknown")))
        return Where {col + QStringLiteral(" IS NULL"), {}};
    if (operand == QLatin1String("not_null"))
        return Where {col + QStringLiteral(" IS NOT NULL"), {}};
    if (boolean && operand == QLatin1String("true"))
        return Where {col + QStringLiteral(" = 1"), {}};
    if (boolean && operand == QLatin1String("false"))
        return Where {col + QStringLiteral(" = 0"), {}};
    *err = filterParseFailure(filter);
    return std::nullopt;
}

// in.(a,b,...): an empty list matches nothing.
std::optional<RestApi::Where> RestApi::inClause(const Column &column, const Filter &filter, Reply *err) const
{
    const QString &operand = filter.operand;
    // The list must be wrapped in parentheses, so `in.1,2` is a parse failure.
    if (!operand.startsWith(QLatin1Char('(')) || !operand.endsWith(QLatin1Char(')'))) {
        *err = filterParseFailure(filter);
        return std::nullopt;
    }
    const QString inner = operand.mid(1, operand.size() - 2);
    // `in.()` becomes `0`, which matches nothing, rather than an empty SQL IN list.
    if (inner.trimmed().isEmpty())
        return Where {QStringLiteral("0"), {}};
    Where clause;
    QStringList marks;
    // Items are split outside quotes and then unquoted. For a text column, `in.(1,"a,b")` binds
    // `1` and `a,b` under two marks. One item that does not convert fails the whole filter.
    for (const QString &item : splitTopLevel(inner)) {
        const auto value = operandValue(column, unquote(item), err);
        if (!value)
            return std::nullopt;
        marks.append(valueMark(column));
        clause.binds.append(*value);
    }
    clause.sql = QStringLiteral("%1 IN (%2)").arg(comparedColumn(column), marks.join(", "));
    return clause;
}

// Each comma-separated item is `column` followed by optional `.asc`, `.desc`, `.nullsfirst` or
// `.nullslast`. Each item emits two terms. For example, `name.desc` gives `("name" IS NULL) DESC,
// "name" DESC`, which puts nulls first, and `name.nullslast` gives `("name" IS NULL) ASC, "name"
// ASC`. An empty text returns an empty string, not an error.
std::optional<QString> RestApi::buildOrder(const TableDef &table, const QString &text, Reply *err) const
{
    if (text.trimmed().isEmpty())
        return QString();
    QStringList terms;
    for (const QString &item : text.split(QLatin1Char(','))) {
        const QStringList parts = item.trimmed().split(QLatin1Char('.'));
        const QString name = unquote(parts.value(0));
        const int idx = columnIndex(table, name);
        if (idx < 0) {
            *err = error(400, QStringLiteral("42703"),
                QStringLiteral("column %1.%2 does not exist").arg(table.name, name));
            return std::nullopt;
        }
        bool desc = false;
        std::optional<bool> nullsFirst;
        for (int i = 1; i < parts.size(); ++i) {
            if (parts[i] == QLatin1String("asc"))
                desc = false;
            else if (parts[i] == QLatin1String("desc"))
                desc = true;
            else if (parts[i] == QLatin1String("nullsfirst"))
                nullsFirst = true;
            else if (parts[i] == QLatin1String("nullslast"))
                nullsFirst = false;
            else {
                *err = error(400, QStringLiteral("PGRST100"),
                    QStringLiteral("\"failed to parse order (%1)\"").arg(text),
                    QStringLiteral("unexpected \"%1\"").arg(parts[i]));
                return std::nullopt;
            }
        }
        // Without a nulls modifier, nulls sort as if larger than any value:
        // last going up, first going down.
        const bool first = nullsFirst.value_or(desc);
        const QString col = quoted(table.columns[idx].name);
        terms.append(QStringLiteral("(%1 IS NULL) %2").arg(col, first ? "DESC" : "ASC"));
        terms.append(QStringLiteral("%1 %2").arg(col, desc ? "DESC" : "ASC"));
    }
    return terms.join(QStringLiteral(", "));
}

// The selected columns follow rowid in table order, so values[i] always lines up with
// table.columns[i]. rowid is the last sort key, which keeps paging stable among equal values. If
// only an offset is given, the limit is bound as -1 so the offset still applies: offset=5 alone
// gives `LIMIT -1 OFFSET 5`, while limit=10&offset=20 gives `LIMIT 10 OFFSET 20`.
QList<RestApi::Row> RestApi::load(
    const TableDef &table, const Where &where, const QString &order, qint64 limit, qint64 offset) const
{
    QStringList cols;
    for (const Column &c : table.columns)
        cols.append(quoted(c.name));
    QString sql = QStringLiteral("SELECT rowid, %1 FROM %2 WHERE %3")
                      .arg(cols.join(", "), quoted(table.name), where.sql);
    sql += QStringLiteral(" ORDER BY ") + (order.isEmpty() ? QString() : order + QStringLiteral(", "))
        + QStringLiteral("rowid");
    QVariantList binds = where.binds;
    if (limit >= 0 || offset > 0) {
        sql += QStringLiteral(" LIMIT ? OFFSET ?");
        binds.append(limit >= 0 ? limit : qint64(-1));
        binds.append(offset);
    }
    QSqlQuery q(m_ctx.db.db());
    q.prepare(sql);
    for (const QVariant &b : binds)
        q.addBindValue(b);
    QList<Row> rows;
    // A failed query is logged and returns an empty list, so callers cannot tell it apart from no
    // matching rows.
    if (!q.exec()) {
        qCWarning(lcRest) << "select failed" << q.lastError().text();
        return rows;
    }
    while (q.next()) {
        Row r;
        r.rowid = q.value(0).toLongLong();
        for (int i = 0; i < table.columns.size(); ++i)
            r.values.append(q.value(i + 1));
        rows.append(r);
    }
    return rows;
}

// Binds every column in table order. An insert writes all of them, and an update sets all of them
// (not just changed ones) followed by the rowid. After an insert, the new rowid is stored back
// into row so later steps refer to the written row.
bool RestApi::writeRow(const TableDef &table, Row &row, bool isNew)
{
    QStringList cols;
    QStringList marks;
    for (const Column &c : table.columns) {
        cols.append(isNew ? quoted(c.name) : quoted(c.name) + QStringLiteral(" = ?"));
        marks.append(QStringLiteral("?"));
    }
    QSqlQuery q(m_ctx.db.db());
    if (isNew)
        q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(quoted(table.name), cols.join(", "), marks.join(", ")));
    else
        q.prepare(
            QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(quoted(table.name), cols.join(", ")));
    for (const QVariant &v : row.values)
        q.addBindValue(v);
    if (!isNew)
        q.addBindValue(row.rowid);
    if (!q.exec()) {
        qCWarning(lcRest) << "write failed" << q.lastError().text();
        return false;
    }
    if (isNew)
        row.rowid = q.lastInsertId().toLongLong();
    return true;
}

// Deletes by the rowid that load returned, so only rows the filtered query matched are affected.
void RestApi::deleteRow(const TableDef &table, qint64 rowid)
{
    QSqlQuery q(m_ctx.db.db());
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(table.name)));
    q.addBindValue(rowid);
    q.exec();
}

// The write-side counterpart of ownRowsOnly. Under bypass every row passes; for any non-user
// caller none does; for a user, only a row whose user_id equals the caller's id, ignoring case,
// passes.
bool RestApi::visible(const TableDef &table, const Row &row, const Access &access) const
{
    if (access.bypass)
        return true;
    if (!access.caller.isUser())
        return false;
    const int idx = columnIndex(table, QStringLiteral("user_id"));
    return row.values[idx].toString().compare(access.caller.userId, Qt::CaseInsensitive) == 0;
}

// Looks for another row holding the same values in the key columns. It runs without the row
// policy, so a key held by another user's row still counts. Pass -1 as ignoreRowid for a row that
// has not been written yet.
std::optional<RestApi::Row> RestApi::findByKey(
    const TableDef &table, const QStringList &columns, const Row &row, qint64 ignoreRowid) const
{
    Where w;
    QStringList clauses;
    for (const QString &name : columns) {
        const int idx = columnIndex(table, name);
        const QVariant &v = row.values[idx];
        if (v.isNull())
            return std::nullopt; // nulls never collide
        if (table.columns[idx].type == ColumnType::Uuid)
            clauses.append(QStringLiteral("lower(%1) = lower(?)").arg(quoted(name)));
        else
            clauses.append(QStringLiteral("%1 = ?").arg(quoted(name)));
        w.binds.append(v);
    }
    // Excludes the row being rewritten, so an update does not collide with its own stored copy.
    clauses.append(QStringLiteral("rowid <> ?"));
    w.binds.append(ignoreRowid);
    w.sql = clauses.join(QStringLiteral(" AND "));
    const QList<Row> found = load(table, w, {}, 1);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// The checks a written row passes, in the database's order: the row policy's
// check, not-null constraints, then unique keys.
std::optional<Reply> RestApi::checkRow(const TableDef &table, const Row &row, const Access &access,
    qint64 ignoreRowid, const QString &skipKey) const
{
    if (!visible(table, row, access))
        return policyError(table, access, false);
    for (int i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].notNull && row.values[i].isNull())
            return error(400, QStringLiteral("23502"),
                QStringLiteral("null value in column \"%1\" of relation \"%2\" violates not-null constraint")
                    .arg(table.columns[i].name, table.name),
                failingRow(table, row.values));
    }
    // storeRow passes an empty skipKey. For a duplicate on key (user_id, name) with values u1 and
    // a, the detail reads "Key (user_id, name)=(u1, a) already exists."
    for (const UniqueKey &key : table.keys) {
        if (key.name == skipKey)
            continue;
        if (findByKey(table, key.columns, row, ignoreRowid)) {
            QStringList values;
            for (const QString &c : key.columns)
                values.append(row.values[columnIndex(table, c)].toString());
            return error(409, QStringLiteral("23505"),
                QStringLiteral("duplicate key value violates unique constraint \"%1\"").arg(key.name),
                QStringLiteral("Key (%1)=(%2) already exists.")
                    .arg(key.columns.join(", "), values.join(", ")));
        }
    }
    return std::nullopt;
}

// Checks a row and writes it: the refusal or write failure, if any.
std::optional<Reply> RestApi::storeRow(const TableDef &table, Row &row, const Access &access, bool isNew)
{
    // A new row passes -1 as the rowid to ignore; an updated row passes its own rowid.
    if (auto refusal = checkRow(table, row, access, isNew ? -1 : row.rowid, QString()))
        return refusal;
    if (!writeRow(table, row, isNew))
        return error(500, QStringLiteral("XX000"), QStringLiteral("could not write the row"));
    return std::nullopt;
}

// Fields come out in the selection's order, with names and aliases, each value converted through
// Database::toJson.
QJsonObject RestApi::rowJson(const TableDef &table, const Row &row, const Selection &selection) const
{
    QJsonObject o;
    for (const auto &[name, idx] : selection.fields)
        o.insert(name, Database::toJson(table.columns[idx], row.values[idx]));
    return o;
}

// The columns a write sends back: those of select= when the rows are asked
// for, none otherwise.
std::optional<RestApi::Selection> RestApi::returnedColumns(
    const Request &request, const TableDef &table, const Prefer &prefer, Reply *error) const
{
    // Without return=representation, an empty selection is returned and select= is never parsed,
    // so a bad select= fails the write only when rows are to be sent back.
    if (prefer.returning != QLatin1String("representation"))
        return Selection();
    return parseSelect(table, request.queryValue("select"), error);
}

// The answer to an update or delete: the rows when they were asked for.
Reply RestApi::changedRows(const Prefer &prefer, const QJsonArray &rows)
{
    // With representation the answer is 200 with the rows, even when there are none, plus
    // Preference-Applied; otherwise it is 204 with no body.
    if (prefer.returning == QLatin1String("representation")) {
        Reply reply = Reply::json(200, rows);
        reply.setHeader("Preference-Applied", "return=representation");
        return reply;
    }
    return Reply::empty(204);
}

Reply RestApi::select(const Request &request, const TableDef &table, const Access &access)
{
    Reply err;
    const auto selection = parseSelect(table, request.queryValue("select"), &err);
    if (!selection)
        return err;
    bool hasFilters = false;
    const auto where = buildWhere(request, table, access, &hasFilters, &err);
    if (!where)
        return err;
    const auto order = buildOrder(table, request.queryValue("order"), &err);
    if (!order)
        return err;
    qint64 limit = -1;
    qint64 offset = 0;
    // Negative values clamp to 0. Non-numeric text converts to 0, so `limit=abc` acts as `limit=0`
    // and returns no rows.
    if (request.hasQuery("limit"))
        limit = qMax<qint64>(0, request.queryValue("limit").toLongLong());
    if (request.hasQuery("offset"))
        offset = qMax<qint64>(0, request.queryValue("offset").toLongLong());
    const QList<Row> rows = load(table, *where, *order, limit, offset);
    QJsonArray out;
    for (const Row &r : rows)
        out.append(rowJson(table, r, *selection));

    Reply reply;
    // The single-object media type requires exactly one row. Any other count is a 406 whose hint
    // gives that count.
    if (request.header("accept").contains("application/vnd.pgrst.object+json")) {
        if (out.size() != 1)
            return error(406, QStringLiteral("PGRST116"),
                QStringLiteral("Cannot coerce the result to a single JSON object"),
                QStringLiteral("The result contains %1 rows").arg(out.size()));
        reply = Reply::raw(200, "application/vnd.pgrst.object+json; charset=utf-8",
            QJsonDocument(out.first().toObject()).toJson(QJsonDocument::Compact));
    } else {
        reply = Reply::json(200, out);
    }
    reply.setHeader("Content-Range",
        out.isEmpty()
            ? QByteArray("*/*")
            : QByteArray::number(offset) + '-' + QByteArray::number(offset + out.size() - 1) + "/*");
    // HEAD keeps the status and headers and drops only the body.
    if (request.method == "HEAD")
        reply.body.clear();
    return reply;
}

// Everything the request asks for is checked before any write. insertAll then writes all objects
// in one transaction, and inserted builds the 201.
Reply RestApi::insert(const Request &request, const TableDef &table, const Access &access)
{
    Reply err;
    const auto objects = parseObjects(request.body, &err);
    if (!objects)
        return err;
    const auto insertion = planInsertion(request, table, *objects, &err);
    if (!insertion)
        return err;
    QJsonArray out;
    if (auto refusal = insertAll(table, access, *insertion, *objects, &out))
        return *refusal;
    return inserted(*insertion, out);
}

// The body: one object or an array of them.
std::optional<QList<QJsonObject>> RestApi::parseObjects(const QByteArray &body, Reply *err) const
{
    // An array element that is not an object gets the same "keys must match" error. An empty array
    // gives an empty list, which writes nothing and still answers 201.
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &perr);
    if (perr.error != QJsonParseError::NoError || !(doc.isObject() || doc.isArray())) {
        *err = error(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
        return std::nullopt;
    }
    if (doc.isObject())
        return QList<QJsonObject> {doc.object()};
    QList<QJsonObject> objects;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject()) {
            *err = error(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
            return std::nullopt;
        }
        objects.append(v.toObject());
    }
    return objects;
}

// What the request asks of the write, checked before anything is written.
std::optional<RestApi::Insertion> RestApi::planInsertion(
    const Request &request, const TableDef &table, const QList<QJsonObject> &objects, Reply *err) const
{
    // The payload columns come first, then the conflict target, which needs upsert() from the
    // parsed Prefer, then the returned columns. The first failure ends the plan.
    Insertion insertion;
    insertion.prefer = parsePrefer(request);
    const auto payload = payloadColumns(request, table, objects, err);
    if (!payload)
        return std::nullopt;
    insertion.payload = *payload;
    const auto target = conflictTarget(request, table, insertion.upsert(), err);
    if (!target)
        return std::nullopt;
    insertion.target = *target;
    const auto selection = returnedColumns(request, table, insertion.prefer, err);
    if (!selection)
        return std::nullopt;
    insertion.selection = *selection;
    return insertion;
}

// Only these two resolutions make an upsert; any other resolution value is a plain insert.
bool RestApi::Insertion::upsert() const
{
    return prefer.resolution == QLatin1String("merge-duplicates")
        || prefer.resolution == QLatin1String("ignore-duplicates");
}

// The payload's columns: the `columns` parameter, else the first object's
// keys, which every other object must have too.
std::optional<QStringList> RestApi::payloadColumns(
    const Request &request, const TableDef &table, const QList<QJsonObject> &objects, Reply *err) const
{
    // With `columns=`, the names are split on commas and unquoted, and the objects' keys are not
    // compared. Otherwise QJsonObject::keys() is sorted, so `{"a":1,"b":2}` and `{"b":3,"a":4}`
    // match.
    QStringList payload;
    if (request.hasQuery("columns")) {
        for (const QString &c : request.queryValue("columns").split(QLatin1Char(',')))
            payload.append(unquote(c));
    } else if (!objects.isEmpty()) {
        payload = objects.first().keys();
        for (const QJsonObject &o : objects) {
            if (o.keys() != payload) {
                *err = error(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
                return std::nullopt;
            }
        }
    }
    // Every payload column must exist in the table, including those listed in `columns=`, before
    // anything is written.
    for (const QString &c : payload) {
        if (columnIndex(table, c) < 0) {
            *err = error(400, QStringLiteral("PGRST204"),
                QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                    .arg(c, table.name));
            return std::nullopt;
        }
    }
    return payload;
}

// The unique key an upsert merges on: the one on_conflict names, else the
// primary key. Without an upsert, an on_conflict matching no key leaves none.
std::optional<const UniqueKey *> RestApi::conflictTarget(
    const Request &request, const TableDef &table, bool upsert, Reply *err) const
{
    // The match compares column sets, so order does not matter: `on_conflict=b,a` matches a key on
    // (a, b). If several keys have the same columns, the last one in table.keys wins.
    if (!request.hasQuery("on_conflict"))
        return table.primaryKey();
    QStringList columns;
    for (const QString &c : request.queryValue("on_conflict").split(QLatin1Char(',')))
        columns.append(unquote(c));
    const UniqueKey *target = nullptr;
    for (const UniqueKey &k : table.keys) {
        if (QSet<QString>(k.columns.begin(), k.columns.end())
            == QSet<QString>(columns.begin(), columns.end()))
            target = &k;
    }
    // A plain insert never uses the target, so an unmatched on_conflict is accepted with a null
    // target. An upsert reports an unknown column as 42703 and known columns with no matching key
    // as 42P10.
    if (target || !upsert)
        return target;
    for (const QString &c : columns) {
        if (columnIndex(table, c) < 0) {
            *err = error(400, QStringLiteral("42703"), QStringLiteral("column \"%1\" does not exist").arg(c));
            return std::nullopt;
        }
    }
    *err = error(400, QStringLiteral("42P10"),
        QStringLiteral("there is no unique or exclusion constraint matching the ON CONFLICT specification"));
    return std::nullopt;
}

// Every object in one transaction: the first refusal undoes them all.
std::optional<Reply> RestApi::insertAll(const TableDef &table, const Access &access,
    const Insertion &insertion, const QList<QJsonObject> &objects, QJsonArray *out)
{
    // The transaction spans the whole batch: the first refused object rolls back the rows already
    // written for this request.
    QSqlDatabase db = m_ctx.db.db();
    db.transaction();
    for (const QJsonObject &object : objects) {
        if (auto refusal = insertOne(table, access, insertion, object, out)) {
            db.rollback();
            return refusal;
        }
    }
    db.commit();
    return std::nullopt;
}

// A new row, or with an upsert the existing row its key names, merged or
// left alone.
std::optional<Reply> RestApi::insertOne(const TableDef &table, const Access &access,
    const Insertion &insertion, const QJsonObject &object, QJsonArray *out)
{
    // Merge example: an existing row {id:1, name:"a", note:"x"} with payload {id:1, name:"b"}
    // becomes {id:1, name:"b", note:"x"}, because only given columns are copied. With
    // ignore-duplicates, a match is skipped entirely and nothing is added to out.
    Reply err;
    QVector<bool> given;
    auto row = rowFromObject(table, insertion, object, &given, &err);
    if (!row)
        return err;
    std::optional<Row> existing;
    // Passing -1 means any row with the same key counts as the existing one. With no target there
    // is no lookup, and the row is inserted plainly.
    if (insertion.upsert() && insertion.target)
        existing = findByKey(table, insertion.target->columns, *row, -1);
    if (existing) {
        if (insertion.prefer.resolution == QLatin1String("ignore-duplicates"))
            return std::nullopt;
        if (!visible(table, *existing, access))
            return policyError(table, access, true);
        for (int i = 0; i < table.columns.size(); ++i) {
            if (given[i])
                existing->values[i] = row->values[i];
        }
    }
    // A merged row is stored as an update with its own rowid, so checkRow and writeRow treat it as
    // existing; otherwise the new row is inserted.
    Row &written = existing ? *existing : *row;
    if (auto refusal = storeRow(table, written, access, !existing))
        return refusal;
    // After an insert, the row already holds the defaults filled in by rowFromObject, so generated
    // ids and timestamps appear in the response.
    if (insertion.prefer.returning == QLatin1String("representation"))
        out->append(rowJson(table, written, insertion.selection));
    return std::nullopt;
}

// The object's values for the payload's columns (`given`), the columns'
// defaults for the rest.
std::optional<RestApi::Row> RestApi::rowFromObject(const TableDef &table, const Insertion &insertion,
    const QJsonObject &object, QVector<bool> *given, Reply *err) const
{
    Row row;
    row.values.resize(table.columns.size());
    // given is resized to one flag per column, all false; only columns converted from the object
    // are set.
    given->fill(false, table.columns.size());
    for (int i = 0; i < table.columns.size(); ++i) {
        const Column &column = table.columns[i];
        // Without missing=default, a payload column that this object lacks is still passed to
        // Database::fromJson, as an undefined QJsonValue.
        if (!insertion.payload.contains(column.name)
            || (!object.contains(column.name) && insertion.prefer.missingDefault)) {
            row.values[i] = columnDefault(column);
            continue;
        }
        DbError dbe;
        const auto v = Database::fromJson(column, object.value(column.name), &dbe);
        if (!v) {
            *err = error(400, dbe.code, dbe.message, dbe.details);
            return std::nullopt;
        }
        row.values[i] = *v;
        (*given)[i] = true;
    }
    return row;
}

// A fresh uuid is generated per call, so each row in a batch gets its own id. Now uses the
// database's microsecond clock. Value converts the column's JSON default. Null yields an empty
// QVariant, which checkRow rejects on not-null columns.
QVariant RestApi::columnDefault(const Column &column) const
{
    switch (column.defaultKind) {
    case DefaultKind::NewUuid:
        return Crypto::newUuid();
    case DefaultKind::Now:
        return m_ctx.db.nowMicros();
    case DefaultKind::Value:
        return *Database::fromJson(column, column.defaultValue, nullptr);
    case DefaultKind::Null:
        break;
    }
    return QVariant();
}

// 201, with the rows when they were asked for and the preferences applied.
Reply RestApi::inserted(const Insertion &insertion, const QJsonArray &rows)
{
    const Prefer &prefer = insertion.prefer;
    QStringList applied;
    if (!prefer.returning.isEmpty())
        applied.append(QStringLiteral("return=") + prefer.returning);
    if (insertion.upsert())
        applied.append(QStringLiteral("resolution=") + prefer.resolution);
    Reply reply
        = prefer.returning == QLatin1String("representation") ? Reply::json(201, rows) : Reply::empty(201);
    if (!applied.isEmpty())
        reply.setHeader("Preference-Applied", applied.join(QStringLiteral(", ")).toUtf8());
    reply.setHeader("Content-Range", "*/*");
    return reply;
}

// The body is converted column by column before any query, so an unknown column or a bad value
// fails without touching rows. Matched rows are then changed and stored one by one in a
// transaction. Because storeRow re-checks the policy on the new values, setting user_id to another
// user's id is refused and rolls back every row. An empty object rewrites each matched row
// unchanged.
Reply RestApi::update(const Request &request, const TableDef &table, const Access &access)
{
    const Prefer prefer = parsePrefer(request);
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject())
        return error(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    const QJsonObject object = doc.object();
    QVector<QPair<int, QVariant>> changes;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const int idx = columnIndex(table, it.key());
        if (idx < 0)
            return error(400, QStringLiteral("PGRST204"),
                QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                    .arg(it.key(), table.name));
        DbError dbe;
        const auto v = Database::fromJson(table.columns[idx], it.value(), &dbe);
        if (!v)
            return error(400, dbe.code, dbe.message, dbe.details);
        changes.append({idx, *v});
    }
    Reply err;
    bool hasFilters = false;
    const auto where = buildWhere(request, table, access, &hasFilters, &err);
    if (!where)
        return err;
    // The hosted API refuses a table-wide update.
    if (!hasFilters)
        return error(400, QStringLiteral("21000"), QStringLiteral("UPDATE requires a WHERE clause"));
    const auto selection = returnedColumns(request, table, prefer, &err);
    if (!selection)
        return err;
    QSqlDatabase db = m_ctx.db.db();
    db.transaction();
    QJsonArray out;
    // Each row is a copy: the changes apply to it, and storeRow writes it back by rowid.
    for (Row row : load(table, *where)) {
        for (const auto &[idx, value] : changes)
            row.values[idx] = value;
        if (auto refusal = storeRow(table, row, access, false)) {
            db.rollback();
            return *refusal;
        }
        if (prefer.returning == QLatin1String("representation"))
            out.append(rowJson(table, row, *selection));
    }
    db.commit();
    return changedRows(prefer, out);
}

// No per-row policy check is needed here, because the WHERE already carries the own-rows clause.
// The returned rows are the values loaded before deletion.
Reply RestApi::remove(const Request &request, const TableDef &table, const Access &access)
{
    const Prefer prefer = parsePrefer(request);
    Reply err;
    bool hasFilters = false;
    const auto where = buildWhere(request, table, access, &hasFilters, &err);
    if (!where)
        return err;
    if (!hasFilters)
        return error(400, QStringLiteral("21000"), QStringLiteral("DELETE requires a WHERE clause"));
    const auto selection = returnedColumns(request, table, prefer, &err);
    if (!selection)
        return err;
    QJsonArray out;
    QSqlDatabase db = m_ctx.db.db();
    db.transaction();
    for (const Row &row : load(table, *where)) {
        deleteRow(table, row.rowid);
        if (prefer.returning == QLatin1String("representation"))
            out.append(rowJson(table, row, *selection));
    }
    db.commit();
    return changedRows(prefer, out);
}

// Builds a POST with no query string, so the payload columns come from the first object's keys,
// the target is the primary key, and no resolution means a plain insert. Bypass lets rows of any
// user through, but not-null and unique checks still apply.
Reply RestApi::seed(const QString &tableName, const QByteArray &body)
{
    const TableDef *table = Database::table(tableName);
    if (!table)
        return unknownTable(tableName);
    Request request;
    request.method = "POST";
    request.body = body;
    request.headers.append(qMakePair(QByteArray("prefer"), QByteArray("return=representation")));
    Access access;
    access.bypass = true;
    return insert(request, *table, access);
}

// Returns every row with every column in rowid order, without any row policy.
Reply RestApi::dump(const QString &tableName) const
{
    const TableDef *table = Database::table(tableName);
    if (!table)
        return unknownTable(tableName);
    Selection all;
    for (int i = 0; i < table->columns.size(); ++i)
        all.fields.append({table->columns[i].name, i});
    QJsonArray out;
    for (const Row &r : load(*table, Where {QStringLiteral("1"), {}}))
        out.append(rowJson(*table, r, all));
    return Reply::json(200, out);
}
