#pragma once

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The blocklists map: list name (case-sensitive) to its domains. Domains the
// user adds are lower-cased on entry; the proxy matches hosts without regard
// to case, and a domain also covers its subdomains.
using Blocklists = QMap<QString, QStringList>;

// The four built-in lists ("Social Media", "Games", "Entertainment",
// "Shopping"): the initial lists when none are stored, and what the lists
// go back to at sign-out. Made once, on first use, safely from any thread.
const Blocklists &defaultBlocklists();
// Their names: a list with one of these names cannot be deleted.
const QSet<QString> &defaultBlocklistNames();

// One JSON object: each key a list name, each value an array of domain texts.
QJsonObject blocklistsToJson(const Blocklists &blocklists);
std::optional<Blocklists> blocklistsFromJson(const QJsonValue &value);
