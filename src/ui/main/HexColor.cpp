#include "HexColor.h"

#include <QTextBoundaryFinder>

#include <limits>

namespace {

QString trimNonAlphanumeric(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !text.at(begin).isLetterOrNumber())
        ++begin;
    while (end > begin && !text.at(end - 1).isLetterOrNumber())
        --end;
    return text.mid(begin, end - begin);
}

// Like a hexadecimal scanner: an optional "0x", then digits up to the first
// non-digit; nothing readable is 0, and a number too big saturates.
quint64 scanHex(const QString &text)
{
    qsizetype i = 0;
    // "0x" with no digit after it reads as the lone 0 anyway.
    if (text.size() >= 2 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X'))
        i = 2;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i).toLower();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c.unicode() - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c.unicode() - u'a' + 10;
        else
            break;
        if (value > (std::numeric_limits<quint64>::max() >> 4))
            return std::numeric_limits<quint64>::max();
        value = (value << 4) | quint64(digit);
    }
    return value;
}

// Characters as the user sees them (a letter with its accents is one).
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

namespace HexColor {

QColor parse(const QString &text)
{
    const QString trimmed = trimNonAlphanumeric(text);
    const quint64 value = scanHex(trimmed);
    int a = 255, r = 0, g = 0, b = 0;
    switch (graphemeCount(trimmed)) {
    case 8:
        a = int((value >> 24) & 0xff);
        [[fallthrough]];
    case 6:
        r = int((value >> 16) & 0xff);
        g = int((value >> 8) & 0xff);
        b = int(value & 0xff);
        break;
    default:
        break;
    }
    return QColor::fromRgb(r, g, b, a);
}

} // namespace HexColor
