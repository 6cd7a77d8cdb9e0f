#include "model/Money.h"

#include <algorithm>
#include <cstdio>

namespace Money {

QString format(const char *printfFormat, double value)
{
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, printfFormat, value);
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
