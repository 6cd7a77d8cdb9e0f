#include "Database.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUuid>

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace {

// The database holds the token-signing secret and password hashes: only the
// owner may read it. Missing folders are made 0700 and the file 0600 before
// SQLite opens it; SQLite gives its -wal and -shm files the database's mode.
bool preparePrivateFile(const QString &path, QString *error)
{
    const QString folder = QFileInfo(path).absolutePath();
    QStringList missing;
    for (QString f = folder; !QFileInfo::exists(f); f = QFileInfo(f).absolutePath())
        missing.prepend(f);
    for (const QString &f : missing) {
        if (::mkdir(QFile::encodeName(f).constData(), 0700) != 0 && errno != EEXIST) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(f);
            return false;
        }
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    // A file left by an earlier, looser run is narrowed too.
    ::fchmod(fd, 0600);
    ::close(fd);
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        ::chmod(QFile::encodeName(path + QLatin1String(suffix)).constData(), 0600);
    return true;
}

} // namespace

const Column *TableDef::column(const QString &n) const
{
    for (const Column &c : columns) {
        if (c.name == n)
            return &c;
    }
    return nullptr;
}

const UniqueKey *TableDef::primaryKey() const
{
    for (const UniqueKey &k : keys) {
        if (k.primary)
            return &k;
    }
    return nullptr;
}

const QList<TableDef> &Database::tables()
{
    static const QList<TableDef> defs = [] {
        using T = ColumnType;
        using D = DefaultKind;
        QList<TableDef> list;
        list.append(TableDef {"user_profiles",
            {
                {"user_id", T::Uuid, true},
                {"trial_credits_cents", T::Integer, true, D::Value, 500},
                {"created_at", T::Timestamp, true, D::Now},
                {"updated_at", T::Timestamp, true, D::Now},
            },
            {{"user_profiles_pkey", {"user_id"}, true}}});
        // No unique key over (user_id, platform): two rows for one user can
        // exist, and the first one read gives the balance.
        list.append(TableDef {"platform_credits",
            {
                {"id", T::Uuid, true, D::NewUuid},
                {"user_id", T::Uuid, true},
                {"platform", T::Text, true},
                {"trial_credits_cents", T::Integer, true, D::Value, 500},
                {"created_at", T::Timestamp, true, D::Now},
                {"updated_at", T::Timestamp, true, D::Now},
            },
            {{"platform_credits_pkey", {"id"}, true}}});
        list.append(TableDef {"blocklists",
            {
                {"id", T::Uuid, true, D::NewUuid},
                {"user_id", T::Uuid, true},
                {"name", T::Text, true},
                {"sites", T::TextArray, false, D::Value, QJsonArray()},
                {"created_at", T::Timestamp, true, D::Now},
                {"updated_at", T::Timestamp, true, D::Now},
            },
            {{"blocklists_pkey", {"id"}, true},
                {"blocklists_user_id_name_key", {"user_id", "name"}, false}}});
        list.append(TableDef {"stakes",
            {
                {"id", T::Uuid, true, D::NewUuid},
                {"user_id", T::Uuid, true},
                {"payment_intent_id", T::Text, false},
                {"amount_cents", T::Integer, true},
                {"status", T::Text, true, D::Value, "authorized"},
                {"is_trial", T::Boolean, true, D::Value, false},
                {"created_at", T::Timestamp, false, D::Now},
                {"resolved_at", T::Timestamp, false},
                {"platform", T::Text, false},
            },
            {{"stakes_pkey", {"id"}, true}}});
        // The history id is the program's own record id: kept as text, so it
        // reads back exactly as written.
        list.append(TableDef {"session_history",
            {
                {"id", T::Text, true},
                {"user_id", T::Uuid, true},
                {"session_type", T::Text, true},
                {"started_at", T::Timestamp, true},
                {"ended_at", T::Timestamp, false},
                {"duration_minutes", T::Integer, true},
                {"status", T::Text, true},
                {"blocklists", T::TextArray, false, D::Value, QJsonArray()},
                {"stake_amount_cents", T::Integer, false},
                {"stake_is_trial", T::Boolean, false, D::Value, false},
                {"created_at", T::Timestamp, true, D::Now},
            },
            {{"session_history_pkey", {"id"}, true}}});
        return list;
    }();
    return defs;
}

const TableDef *Database::table(const QString &name)
{
    for (const TableDef &t : tables()) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

Database::~Database()
{
    if (!m_connection.isEmpty()) {
        {
            QSqlDatabase d = QSqlDatabase::database(m_connection, false);
            d.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool Database::exec(const QString &sql, QString *error)
{
    QSqlQuery q(db());
    if (!q.exec(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

static QString sqlType(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer:
    case ColumnType::Boolean:
    case ColumnType::Timestamp:
        return QStringLiteral("INTEGER");
    default:
        return QStringLiteral("TEXT");
    }
}

bool Database::open(const QString &path, QString *error)
{
    m_connection = QStringLiteral("standin");
    if (!path.isEmpty() && !preparePrivateFile(path, error))
        return false;
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    d.setDatabaseName(path.isEmpty() ? QStringLiteral(":memory:") : path);
    if (!d.open()) {
        if (error)
            *error = d.lastError().text();
        return false;
    }
    const QStringList schema = {
        "PRAGMA journal_mode=WAL",
        "CREATE TABLE IF NOT EXISTS standin_settings (key TEXT PRIMARY KEY, value TEXT)",
        "CREATE TABLE IF NOT EXISTS auth_users (id TEXT PRIMARY KEY, email TEXT UNIQUE,"
        " password_hash TEXT, app_provider TEXT NOT NULL, providers TEXT NOT NULL,"
        " user_metadata TEXT NOT NULL, email_confirmed_at INTEGER, confirmation_sent_at INTEGER,"
        " last_sign_in_at INTEGER, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS auth_sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
        " method TEXT NOT NULL, created_at INTEGER NOT NULL)",
        // Refresh tokens and codes are kept only as SHA-256 hashes. A refresh
        // token's `revoked` is when it was first used (microseconds; 0: never).
        "CREATE TABLE IF NOT EXISTS auth_refresh_tokens (token_hash TEXT PRIMARY KEY,"
        " session_id TEXT NOT NULL, user_id TEXT NOT NULL, revoked INTEGER NOT NULL DEFAULT 0,"
        " created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS auth_flow_states (id TEXT PRIMARY KEY, provider TEXT,"
        " code_challenge TEXT, code_challenge_method TEXT, redirect_to TEXT NOT NULL,"
        " auth_code_hash TEXT, user_id TEXT, created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS pay_methods (id TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
        " brand TEXT NOT NULL, last4 TEXT NOT NULL, exp_month INTEGER NOT NULL,"
        " exp_year INTEGER NOT NULL, declines INTEGER NOT NULL DEFAULT 0, attached INTEGER NOT NULL DEFAULT "
        "1,"
        " created_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS pay_intents (id TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
        " amount_cents INTEGER NOT NULL, payment_method_id TEXT NOT NULL, status TEXT NOT NULL,"
        " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
        "CREATE TABLE IF NOT EXISTS pay_setup_sessions (id TEXT PRIMARY KEY, user_id TEXT NOT NULL,"
        " success_url TEXT NOT NULL, cancel_url TEXT NOT NULL, status TEXT NOT NULL,"
        " created_at INTEGER NOT NULL)",
    };
    for (const QString &sql : schema) {
        if (!exec(sql, error))
            return false;
    }
    for (const TableDef &t : tables()) {
        QStringList cols;
        for (const Column &c : t.columns)
            cols.append(QStringLiteral("\"%1\" %2").arg(c.name, sqlType(c.type)));
        if (!exec(
                QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (%2)").arg(t.name, cols.join(", ")), error))
            return false;
    }
    return true;
}

qint64 Database::nowMicros() const
{
    return QDateTime::currentMSecsSinceEpoch() * 1000 + m_offsetSeconds * 1000000;
}

QString Database::setting(const QString &key) const
{
    QSqlQuery q(db());
    q.prepare("SELECT value FROM standin_settings WHERE key = ?");
    q.addBindValue(key);
    if (q.exec() && q.next())
        return q.value(0).toString();
    return {};
}

void Database::setSetting(const QString &key, const QString &value)
{
    QSqlQuery q(db());
    q.prepare("INSERT INTO standin_settings (key, value) VALUES (?, ?)"
              " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    q.addBindValue(key);
    q.addBindValue(value);
    q.exec();
}

void Database::clearAll()
{
    QStringList names = {"auth_users", "auth_sessions", "auth_refresh_tokens", "auth_flow_states",
        "pay_methods", "pay_intents", "pay_setup_sessions"};
    for (const TableDef &t : tables())
        names.append(t.name);
    for (const QString &n : names)
        exec(QStringLiteral("DELETE FROM \"%1\"").arg(n), nullptr);
}

QString Database::formatTimestamp(qint64 micros)
{
    qint64 seconds = micros / 1000000;
    qint64 fraction = micros % 1000000;
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    QString text = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (fraction != 0) {
        QString digits = QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += QLatin1Char('.') + digits;
    }
    return text + QStringLiteral("+00:00");
}

std::optional<qint64> Database::parseTimestamp(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        "^\\s*(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:\\.(\\d{1,6}))?)?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?\\d{2})?)?\\s*$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 micros = 0;
    if (!m.captured(7).isEmpty())
        micros = m.captured(7).leftJustified(6, QLatin1Char('0')).toLongLong();
    int offsetSeconds = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        offsetSeconds = sign * (hours * 3600 + minutes * 60);
    }
    // Times without an offset are read in the database's zone, UTC.
    const QDateTime dt(date, time, QTimeZone::utc());
    return (dt.toSecsSinceEpoch() - offsetSeconds) * 1000000 + micros;
}

bool Database::isUuid(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-fA-F]{8}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{4}-?[0-9a-fA-F]{12}$"));
    return re.match(text).hasMatch();
}

static QString typeName(ColumnType type)
{
    switch (type) {
    case ColumnType::Uuid:
        return QStringLiteral("uuid");
    case ColumnType::Text:
        return QStringLiteral("text");
    case ColumnType::Integer:
        return QStringLiteral("integer");
    case ColumnType::Boolean:
        return QStringLiteral("boolean");
    case ColumnType::Timestamp:
        return QStringLiteral("timestamp with time zone");
    case ColumnType::TextArray:
        return QStringLiteral("text[]");
    }
    return {};
}

static DbError syntaxError(ColumnType type, const QString &text)
{
    if (type == ColumnType::TextArray)
        return {"22P02", QStringLiteral("malformed array literal: \"%1\"").arg(text), {}};
    return {type == ColumnType::Timestamp ? "22007" : "22P02",
        QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(typeName(type), text), {}};
}

static QString jsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == double(qint64(d)) && std::abs(d) < 9e15)
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// Reads the text form of a Postgres array ("{a,b,\"c,d\"}").
static std::optional<QStringList> parseArrayLiteral(const QString &text)
{
    const QString t = text.trimmed();
    if (!t.startsWith(QLatin1Char('{')) || !t.endsWith(QLatin1Char('}')))
        return std::nullopt;
    QStringList items;
    const QString inner = t.mid(1, t.size() - 2);
    if (inner.trimmed().isEmpty())
        return items;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar ch = inner[i];
        if (quoted) {
            if (ch == QLatin1Char('\\') && i + 1 < inner.size())
                current += inner[++i];
            else if (ch == QLatin1Char('"'))
                quoted = false;
            else
                current += ch;
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
        } else if (ch == QLatin1Char(',')) {
            items.append(current);
            current.clear();
        } else {
            current += ch;
        }
    }
    if (quoted)
        return std::nullopt;
    items.append(current);
    return items;
}

std::optional<QVariant> Database::fromText(const Column &column, const QString &text, DbError *error)
{
    switch (column.type) {
    case ColumnType::Text:
        return QVariant(text);
    case ColumnType::Uuid:
        if (!isUuid(text))
            break;
        // Kept and returned in lower case, as the hosted database does
        // whatever case was written.
        return QVariant(text.toLower());
    case ColumnType::Integer: {
        bool ok = false;
        const qint64 v = text.trimmed().toLongLong(&ok);
        if (!ok || v > std::numeric_limits<qint32>::max() || v < std::numeric_limits<qint32>::min())
            break;
        return QVariant(v);
    }
    case ColumnType::Boolean: {
        const QString t = text.trimmed().toLower();
        if (t == "true" || t == "t" || t == "yes" || t == "y" || t == "on" || t == "1")
            return QVariant(qint64(1));
        if (t == "false" || t == "f" || t == "no" || t == "n" || t == "off" || t == "0")
            return QVariant(qint64(0));
        break;
    }
    case ColumnType::Timestamp: {
        const auto micros = parseTimestamp(text);
        if (!micros)
            break;
        return QVariant(*micros);
    }
    case ColumnType::TextArray: {
        const auto items = parseArrayLiteral(text);
        if (!items)
            break;
        return QVariant(QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(*items)).toJson(QJsonDocument::Compact)));
    }
    }
    if (error)
        *error = syntaxError(column.type, text);
    return std::nullopt;
}

std::optional<QVariant> Database::fromJson(const Column &column, const QJsonValue &value, DbError *error)
{
    if (value.isNull() || value.isUndefined())
        return QVariant();
    switch (column.type) {
    case ColumnType::Integer:
        if (value.isDouble()) {
            const double d = value.toDouble();
            if (d != double(qint64(d)))
                break;
            return fromText(column, QString::number(qint64(d)), error);
        }
        if (value.isString())
            return fromText(column, value.toString(), error);
        break;
    case ColumnType::Boolean:
        if (value.isBool())
            return QVariant(qint64(value.toBool() ? 1 : 0));
        if (value.isString())
            return fromText(column, value.toString(), error);
        break;
    case ColumnType::TextArray:
        if (value.isArray()) {
            QStringList items;
            for (const QJsonValue &v : value.toArray()) {
                if (v.isNull()) {
                    if (error)
                        *error = {"22004", QStringLiteral("null values in text arrays are not kept"), {}};
                    return std::nullopt;
                }
                items.append(jsonText(v));
            }
            return QVariant(QString::fromUtf8(
                QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact)));
        }
        if (value.isString())
            return fromText(column, value.toString(), error);
        break;
    case ColumnType::Timestamp:
    case ColumnType::Uuid:
        if (value.isString())
            return fromText(column, value.toString(), error);
        break;
    case ColumnType::Text:
        return QVariant(jsonText(value));
    }
    if (error)
        *error = syntaxError(column.type, jsonText(value));
    return std::nullopt;
}

QJsonValue Database::toJson(const Column &column, const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return QJsonValue::Null;
    switch (column.type) {
    case ColumnType::Integer:
        return QJsonValue(value.toLongLong());
    case ColumnType::Boolean:
        return QJsonValue(value.toLongLong() != 0);
    case ColumnType::Timestamp:
        return QJsonValue(formatTimestamp(value.toLongLong()));
    case ColumnType::TextArray:
        return QJsonDocument::fromJson(value.toString().toUtf8()).array();
    default:
        return QJsonValue(value.toString());
    }
}
