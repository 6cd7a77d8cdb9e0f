#pragma once

#include <QString>

// What one entry of a blocklist names. Entries are kept as typed (apart from
// case); these read them as a user means them.
namespace BlocklistEntry {

// The host the entry names. An entry written as a web address
// ("https://www.example.com/news", "example.com/news", "example.com:8080")
// names its host; any other entry is a host written alone, taken as it
// stands. Blanks around an entry belong to no host.
QString host(const QString &entry);

// Whether the entry names a host a site can have: a name of letters, digits,
// hyphens and underscores (international letters too) or an IP address. An
// entry that names none ("not a domain!!", "   ", "*.example.com") matches no
// site, so blocks nothing.
bool namesASite(const QString &entry);

} // namespace BlocklistEntry
