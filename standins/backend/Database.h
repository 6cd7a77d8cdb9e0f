#pragma once

#include <QJsonValue>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// Column types of the backend's tables as the REST API presents them.
// Uuid columns compare case-insensitively (the program writes upper-case ids,
// the auth service issues lower-case ones) and keep the text as written.
enum class ColumnType
{
    Uuid,
    Text,
    Integer,
    Boolean,
    Timestamp,
    TextArray
};
enum class DefaultKind
{
    Null,
    NewUuid,
    Now,
    Value
};

struct Column
{
    Column(QString n, ColumnType t, bool required = false, DefaultKind kind = DefaultKind::Null,
        QJsonValue value = QJsonValue())
        : name(std::move(n))
        , type(t)
        , notNull(required)
        , defaultKind(kind)
        , defaultValue(std::move(value))
    { }

    QString name;
    ColumnType type;
    bool notNull = false;
    DefaultKind defaultKind = DefaultKind::Null;
    QJsonValue defaultValue;
};

struct UniqueKey
{
    QString name; // the constraint's name, as error messages show it
    QStringList columns;
    bool primary = false;
};

struct TableDef
{
    QString name;
    QList<Column> columns;
    QList<UniqueKey> keys;

    const Column *column(const QString &name) const;
    const UniqueKey *primaryKey() const;
};

// A database error in the REST API's terms: SQLSTATE code, message, details.
struct DbError
{
    QString code;
    QString message;
    QString details;
};

// The stand-in's SQLite store: the five tables, the auth records and the
// simulated payment records, plus the stand-in's clock (now, shifted by an
// offset that tests can set).
class Database final
{
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    bool open(const QString &path, QString *error);
    QSqlDatabase db() const { return QSqlDatabase::database(m_connection); }

    qint64 nowMicros() const;
    qint64 nowSeconds() const { return nowMicros() / 1000000; }
    void setClockOffsetSeconds(qint64 seconds) { m_offsetSeconds = seconds; }

    QString setting(const QString &key) const;
    void setSetting(const QString &key, const QString &value);

    // Empties every table (users, sessions, rows, payments).
    void clearAll();

    static const QList<TableDef> &tables();
    static const TableDef *table(const QString &name);

    static QString formatTimestamp(qint64 micros);
    static std::optional<qint64> parseTimestamp(const QString &text);
    static bool isUuid(const QString &text);

    // A JSON value written into a column (as the REST API's JSON-to-record
    // conversion reads it); nullopt with `error` set when it does not fit.
    static std::optional<QVariant> fromJson(const Column &column, const QJsonValue &value, DbError *error);
    // A filter's text operand for a column.
    static std::optional<QVariant> fromText(const Column &column, const QString &text, DbError *error);
    static QJsonValue toJson(const Column &column, const QVariant &value);

private:
    bool exec(const QString &sql, QString *error);

    QString m_connection;
    qint64 m_offsetSeconds = 0;
};
