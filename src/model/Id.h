#pragma once

#include <QString>

// A new random identity for a record: a UUID as upper-case text without
// braces ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), the form every stored
// record and backend row uses. Records are looked up by exact equality.
QString newId();
