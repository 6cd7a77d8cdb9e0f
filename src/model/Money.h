#pragma once

#include <QString>
#include <QtGlobal>

// Money is held in whole cents and shown in dollars. The texts are C's
// printf forms, which round halves to even ("$%.0f" of 2.5 is "$2"), unlike
// Qt's and JavaScript's number formatting. They read the same under every
// locale: "$5.00", never "$5,00".
namespace Money {

// One number through a printf format, e.g. format("%.0f%%", 42.5).
QString format(const char *printfFormat, double value);
// "$%.2f" of cents / 100: "$5.00".
QString dollars(qint64 cents);
// "$%.0f" of cents / 100: "$5".
QString wholeDollars(qint64 cents);

} // namespace Money
