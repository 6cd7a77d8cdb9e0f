#pragma once

#include <QColor>
#include <QString>

// The program's own reading of a colour text such as "#22c55e" or "80ff0000"
// (alpha first). It differs from QColor's: non-alphanumeric characters are
// dropped only at the ends, reading stops at the first character that is not
// a hexadecimal digit, and only texts of six or eight characters carry a
// colour ("#fff" is opaque black here, not white). It never fails.
namespace HexColor {
QColor parse(const QString &text);
} // namespace HexColor
