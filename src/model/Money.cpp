#include "model/Money.h"

#include <algorithm>
#include <clocale>
#include <cstdio>

#include <locale.h>

namespace Money {

namespace {

// The "C" locale's numbers: a point before the decimals whatever the
// user's locale (QApplication takes LC_NUMERIC from the environment).
locale_t plainNumbers()
{
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
    return locale;
}

} // namespace

QString format(const char *printfFormat, double value)
{
    char buffer[64];
    // Only this thread's locale changes, and only for this call.
    const locale_t previous = plainNumbers() ? uselocale(plainNumbers()) : locale_t(nullptr);
    const int length = std::snprintf(buffer, sizeof buffer, printfFormat, value);
    if (previous)
        uselocale(previous);
    return QString::fromUtf8(buffer, std::clamp(length, 0, int(sizeof buffer) - 1));
}

QString dollars(qint64 cents)
{
    return format("$%.2f", double(cents) / 100.0);
}

QString wholeDollars(qint64 cents)
{
    return format("$%.0f", double(cents) / 100.0);
}

} // namespace Money
