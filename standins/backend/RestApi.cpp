#include "RestApi.h"

#include "AuthApi.h"
#include "Crypto.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcRest, "tessarwind.standin.rest", QtInfoMsg)

namespace {

const QStringList kReservedParams
    = {"select", "order", "limit", "offset", "on_conflict", "columns", "apikey"};

QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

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
        if (ch == QLatin1Char(',') && depth == 0 && !quotedPart) {
            parts.append(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    parts.append(current);
    return parts;
}

QString unquote(QString s)
{
    s = s.trimmed();
    if (s.size() >= 2 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    return s;
}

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

Reply RestApi::error(int status, const QString &code, const QString &message, const QString &details,
    const QString &hint) const
{
    return Reply::json(status,
        QJsonObject {{"code", code}, {"details", details.isEmpty() ? QJsonValue::Null : QJsonValue(details)},
            {"hint", hint.isEmpty() ? QJsonValue::Null : QJsonValue(hint)}, {"message", message}});
}

Reply RestApi::unknownTable(const QString &tableName) const
{
    return error(404, QStringLiteral("PGRST205"),
        QStringLiteral("Could not find the table 'public.%1' in the schema cache").arg(tableName));
}

Reply RestApi::policyError(const TableDef &table, const Access &access, bool usingExpression) const
{
    // Refused by a row policy: 403 for a signed-in caller, 401 for anyone else.
    return error(access.caller.isUser() ? 403 : 401, QStringLiteral("42501"),
        QStringLiteral("new row violates row-level security policy%1 for table \"%2\"")
            .arg(usingExpression ? QStringLiteral(" (USING expression)") : QString(), table.name));
}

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
    if (tableName.isEmpty())
        return Reply::json(
            200, QJsonObject {{"swagger", "2.0"}, {"info", QJsonObject {{"title", "standin"}}}});
    const TableDef *table = Database::table(tableName);
    if (!table)
        return unknownTable(tableName);
    Access access;
    access.caller = m_auth.caller(request);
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
        s.fields.append({alias.isEmpty() ? name : alias, idx});
    }
    return s;
}

std::optional<RestApi::Where> RestApi::buildWhere(
    const Request &request, const TableDef &table, const Access &access, bool *hasFilters, Reply *err) const
{
    Where w;
    QStringList clauses;
    // The row policy: the caller's own rows only.
    if (!access.bypass) {
        if (access.caller.isUser()) {
            clauses.append(QStringLiteral("lower(\"user_id\") = lower(?)"));
            w.binds.append(access.caller.userId);
        } else {
            clauses.append(QStringLiteral("0"));
        }
    }
    *hasFilters = false;
    for (const auto &[key, value] : request.query) {
        if (kReservedParams.contains(key))
            continue;
        if (key == QLatin1String("or") || key == QLatin1String("and")
            || key.startsWith(QLatin1String("not."))) {
            *err = error(400, QStringLiteral("PGRST100"),
                QStringLiteral("\"failed to parse logic tree (%1)\"").arg(value),
                QStringLiteral("logic trees are not supported here"));
            return std::nullopt;
        }
        const int idx = columnIndex(table, key);
        if (idx < 0) {
            *err = error(400, QStringLiteral("42703"),
                QStringLiteral("column %1.%2 does not exist").arg(table.name, key));
            return std::nullopt;
        }
        const Column &column = table.columns[idx];
        QString rest = value;
        bool negate = false;
        if (rest.startsWith(QLatin1String("not."))) {
            negate = true;
            rest = rest.mid(4);
        }
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        const QString op = dot < 0 ? rest : rest.left(dot);
        const QString operand = dot < 0 ? QString() : rest.mid(dot + 1);
        const auto parseFailure = [&] {
            return error(400, QStringLiteral("PGRST100"),
                QStringLiteral("\"failed to parse filter (%1)\" (line 1, column %2)")
                    .arg(value)
                    .arg(op.size() + 1),
                QStringLiteral("unexpected \"%1\" expecting an operator").arg(op));
        };
        if (dot < 0) {
            *err = parseFailure();
            return std::nullopt;
        }
        const QString col = quoted(column.name);
        const bool ci = column.type == ColumnType::Uuid;
        const QString lhs = ci ? QStringLiteral("lower(%1)").arg(col) : col;
        const QString rhs = ci ? QStringLiteral("lower(?)") : QStringLiteral("?");
        QString clause;
        static const QHash<QString, QString> comparisons
            = {{"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
        if (comparisons.contains(op)) {
            DbError dbe;
            const auto v = Database::fromText(column, operand, &dbe);
            if (!v) {
                *err = error(400, dbe.code, dbe.message);
                return std::nullopt;
            }
            clause = QStringLiteral("%1 %2 %3").arg(lhs, comparisons.value(op), rhs);
            w.binds.append(*v);
        } else if (op == QLatin1String("is")) {
            const QString o = operand.toLower();
            if (o == QLatin1String("null"))
                clause = col + QStringLiteral(" IS NULL");
            else if (o == QLatin1String("not_null"))
                clause = col + QStringLiteral(" IS NOT NULL");
            else if (o == QLatin1String("true") && column.type == ColumnType::Boolean)
                clause = col + QStringLiteral(" = 1");
            else if (o == QLatin1String("false") && column.type == ColumnType::Boolean)
                clause = col + QStringLiteral(" = 0");
            else if (o == QLatin1String("unknown") && column.type == ColumnType::Boolean)
                clause = col + QStringLiteral(" IS NULL");
            else {
                *err = parseFailure();
                return std::nullopt;
            }
        } else if (op == QLatin1String("in")) {
            if (!operand.startsWith(QLatin1Char('(')) || !operand.endsWith(QLatin1Char(')'))) {
                *err = parseFailure();
                return std::nullopt;
            }
            const QString inner = operand.mid(1, operand.size() - 2);
            QStringList marks;
            if (!inner.trimmed().isEmpty()) {
                for (const QString &item : splitTopLevel(inner)) {
                    DbError dbe;
                    const auto v = Database::fromText(column, unquote(item), &dbe);
                    if (!v) {
                        *err = error(400, dbe.code, dbe.message);
                        return std::nullopt;
                    }
                    marks.append(rhs);
                    w.binds.append(*v);
                }
            }
            clause = marks.isEmpty() ? QStringLiteral("0")
                                     : QStringLiteral("%1 IN (%2)").arg(lhs, marks.join(", "));
        } else {
            *err = parseFailure();
            return std::nullopt;
        }
        *hasFilters = true;
        clauses.append(negate ? QStringLiteral("NOT (%1)").arg(clause) : clause);
    }
    w.sql = clauses.isEmpty() ? QStringLiteral("1") : clauses.join(QStringLiteral(" AND "));
    return w;
}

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

void RestApi::deleteRow(const TableDef &table, qint64 rowid)
{
    QSqlQuery q(m_ctx.db.db());
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoted(table.name)));
    q.addBindValue(rowid);
    q.exec();
}

bool RestApi::visible(const TableDef &table, const Row &row, const Access &access) const
{
    if (access.bypass)
        return true;
    if (!access.caller.isUser())
        return false;
    const int idx = columnIndex(table, QStringLiteral("user_id"));
    return row.values[idx].toString().compare(access.caller.userId, Qt::CaseInsensitive) == 0;
}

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
    if (auto refusal = checkRow(table, row, access, isNew ? -1 : row.rowid, QString()))
        return refusal;
    if (!writeRow(table, row, isNew))
        return error(500, QStringLiteral("XX000"), QStringLiteral("could not write the row"));
    return std::nullopt;
}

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
    if (prefer.returning != QLatin1String("representation"))
        return Selection();
    return parseSelect(table, request.queryValue("select"), error);
}

// The answer to an update or delete: the rows when they were asked for.
Reply RestApi::changedRows(const Prefer &prefer, const QJsonArray &rows)
{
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
    if (request.hasQuery("limit"))
        limit = qMax<qint64>(0, request.queryValue("limit").toLongLong());
    if (request.hasQuery("offset"))
        offset = qMax<qint64>(0, request.queryValue("offset").toLongLong());
    const QList<Row> rows = load(table, *where, *order, limit, offset);
    QJsonArray out;
    for (const Row &r : rows)
        out.append(rowJson(table, r, *selection));

    Reply reply;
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
    if (request.method == "HEAD")
        reply.body.clear();
    return reply;
}

Reply RestApi::insert(const Request &request, const TableDef &table, const Access &access)
{
    const Prefer prefer = parsePrefer(request);
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &perr);
    QList<QJsonObject> objects;
    if (perr.error == QJsonParseError::NoError && doc.isObject()) {
        objects.append(doc.object());
    } else if (perr.error == QJsonParseError::NoError && doc.isArray()) {
        for (const QJsonValue &v : doc.array()) {
            if (!v.isObject())
                return error(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
            objects.append(v.toObject());
        }
    } else {
        return error(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    }

    // The payload's columns: the `columns` parameter, else the first object's keys.
    QStringList payload;
    const bool explicitColumns = request.hasQuery("columns");
    if (explicitColumns) {
        for (const QString &c : request.queryValue("columns").split(QLatin1Char(',')))
            payload.append(unquote(c));
    } else if (!objects.isEmpty()) {
        payload = objects.first().keys();
        for (const QJsonObject &o : objects) {
            QStringList keys = o.keys();
            if (keys != payload)
                return error(400, QStringLiteral("PGRST102"), QStringLiteral("All object keys must match"));
        }
    }
    for (const QString &c : payload) {
        if (columnIndex(table, c) < 0)
            return error(400, QStringLiteral("PGRST204"),
                QStringLiteral("Could not find the '%1' column of '%2' in the schema cache")
                    .arg(c, table.name));
    }

    const bool upsert = prefer.resolution == QLatin1String("merge-duplicates")
        || prefer.resolution == QLatin1String("ignore-duplicates");
    const UniqueKey *target = table.primaryKey();
    if (request.hasQuery("on_conflict")) {
        QStringList cols;
        for (const QString &c : request.queryValue("on_conflict").split(QLatin1Char(',')))
            cols.append(unquote(c));
        target = nullptr;
        for (const UniqueKey &k : table.keys) {
            if (QSet<QString>(k.columns.begin(), k.columns.end()) == QSet<QString>(cols.begin(), cols.end()))
                target = &k;
        }
        if (!target && upsert) {
            for (const QString &c : cols) {
                if (columnIndex(table, c) < 0)
                    return error(
                        400, QStringLiteral("42703"), QStringLiteral("column \"%1\" does not exist").arg(c));
            }
            return error(400, QStringLiteral("42P10"),
                QStringLiteral(
                    "there is no unique or exclusion constraint matching the ON CONFLICT specification"));
        }
    }
    Reply err;
    const auto selection = returnedColumns(request, table, prefer, &err);
    if (!selection)
        return err;

    QSqlDatabase db = m_ctx.db.db();
    db.transaction();
    QJsonArray out;
    for (const QJsonObject &object : objects) {
        Row row;
        row.values.resize(table.columns.size());
        QVector<bool> given(table.columns.size(), false);
        for (int i = 0; i < table.columns.size(); ++i) {
            const Column &column = table.columns[i];
            if (payload.contains(column.name) && (object.contains(column.name) || !prefer.missingDefault)) {
                DbError dbe;
                const auto v = Database::fromJson(column, object.value(column.name), &dbe);
                if (!v) {
                    db.rollback();
                    return error(400, dbe.code, dbe.message, dbe.details);
                }
                row.values[i] = *v;
                given[i] = true;
                continue;
            }
            switch (column.defaultKind) {
            case DefaultKind::NewUuid:
                row.values[i] = Crypto::newUuid();
                break;
            case DefaultKind::Now:
                row.values[i] = m_ctx.db.nowMicros();
                break;
            case DefaultKind::Value:
                row.values[i] = *Database::fromJson(column, column.defaultValue, nullptr);
                break;
            case DefaultKind::Null:
                break;
            }
        }

        if (upsert && target) {
            if (auto existing = findByKey(table, target->columns, row, -1)) {
                if (prefer.resolution == QLatin1String("ignore-duplicates"))
                    continue;
                if (!visible(table, *existing, access)) {
                    db.rollback();
                    return policyError(table, access, true);
                }
                Row merged = *existing;
                for (int i = 0; i < table.columns.size(); ++i) {
                    if (given[i])
                        merged.values[i] = row.values[i];
                }
                if (auto refusal = storeRow(table, merged, access, false)) {
                    db.rollback();
                    return *refusal;
                }
                if (prefer.returning == QLatin1String("representation"))
                    out.append(rowJson(table, merged, *selection));
                continue;
            }
        }
        if (auto refusal = storeRow(table, row, access, true)) {
            db.rollback();
            return *refusal;
        }
        if (prefer.returning == QLatin1String("representation"))
            out.append(rowJson(table, row, *selection));
    }
    db.commit();

    QStringList applied;
    if (!prefer.returning.isEmpty())
        applied.append(QStringLiteral("return=") + prefer.returning);
    if (upsert)
        applied.append(QStringLiteral("resolution=") + prefer.resolution);
    Reply reply
        = prefer.returning == QLatin1String("representation") ? Reply::json(201, out) : Reply::empty(201);
    if (!applied.isEmpty())
        reply.setHeader("Preference-Applied", applied.join(QStringLiteral(", ")).toUtf8());
    reply.setHeader("Content-Range", "*/*");
    return reply;
}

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
