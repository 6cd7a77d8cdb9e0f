#pragma once

#include <QString>

// Makes the store at databasePath refuse every later change of a value (any
// connection, this process's included), as a full or failing disk would.
// Returns false when the store could not be set up so.
bool refuseEveryStoreWrite(const QString &databasePath);
// Takes that back: the store accepts changes again.
bool allowStoreWrites(const QString &databasePath);
