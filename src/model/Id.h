#pragma once

#include <QString>

// A new random identity for a record: a UUID as upper-case text without
// braces ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), the form every stored
// record uses.
QString newId();

// Whether two ids name the same record. The hosted database returns uuid
// columns in lower case whatever case was written, so wherever its rows meet
// local records ids are compared without regard to case.
bool sameId(const QString &a, const QString &b);

// The form of an id under which all ids sameId() takes as one are equal: a
// hash key.
QString idKey(const QString &id);
