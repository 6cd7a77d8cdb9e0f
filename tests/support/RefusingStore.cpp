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
    // The values' table and the lists' one.
    for (const char *table : {"defaults", "elements"}) {
        for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
            const QByteArray sql = QByteArray("CREATE TRIGGER refuse_") + table + '_' + event + " BEFORE "
                + event + " ON " + table + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
            if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                return false;
        }
    }
    return true;
}

bool allowStoreWrites(const QString &databasePath)
{
    sqlite3 *db = nullptr;
    const auto closeDb = qScopeGuard([&db] { sqlite3_close(db); });
    if (sqlite3_open(QFile::encodeName(databasePath).constData(), &db) != SQLITE_OK)
        return false;
    for (const char *table : {"defaults", "elements"}) {
        for (const char *event : {"INSERT", "UPDATE", "DELETE"}) {
            const QByteArray sql = QByteArray("DROP TRIGGER IF EXISTS refuse_") + table + '_' + event;
            if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                return false;
        }
    }
    return true;
}
