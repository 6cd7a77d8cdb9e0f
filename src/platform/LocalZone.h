#pragma once

#include <QDate>
#include <QDateTime>

// Local calendar dates of moments, with the system's time zone read once and
// read again only when it changes (the TZ variable, or /etc/localtime, looked
// at no more than once a second). QDateTime::toLocalTime() has the C library
// read the zone again at each conversion, which a history of thousands of
// records pays thousands of times over. Safe to use from several threads.
namespace LocalZone {

// The local date that holds moment.
QDate date(const QDateTime &moment);
// The first moment of the local date.
QDateTime startOfDay(const QDate &date);

} // namespace LocalZone
