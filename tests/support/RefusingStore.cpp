#include "support/RefusingStore.h"

#include <QByteArray>
#include <QFile>
#include <QScopeGuard>

#include <sqlite3.h>

bool refuseEveryStoreWrite(const QString &databasePath)
{
    sqlite3 *db = nullptr;
    const auto closeDb = qScopeGuard([&db] { sqlite3_close(db); });
    if (sqlite3_open(QFile::encodeName(databasePath).constData(), &db) != SQLITE_OK)
        return false;
    for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
        const QByteArray sql = QByteArray("CREATE TRIGGER refuse_") + event + " BEFORE " + event
            + " ON defaults BEGIN SELECT RAISE(ABORT, 'refused'); END";
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    return true;
}

bool allowStoreWrites(const QString &databasePath)
{
    sqlite3 *db = nullptr;
    const auto closeDb = qScopeGuard([&db] { sqlite3_close(db); });
    if (sqlite3_open(QFile::encodeName(databasePath).constData(), &db) != SQLITE_OK)
        return false;
    for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
        const QByteArray sql = QByteArray("DROP TRIGGER IF EXISTS refuse_") + event;
        if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
    }
    return true;
}
