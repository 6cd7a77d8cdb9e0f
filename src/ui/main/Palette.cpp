/*
 * Defines the static palette accessors, each through one macro that parses a hex text once into a
 * function-local static QColor and returns that colour from then on. The shadow is the one colour
 * built another way, from floating-point RGBA.
 */
#include "Palette.h"

#include "HexColor.h"

// Function-local statics: each colour is made once, even if first reads race.
#define TESSARWIND_HEX_COLOUR(name, hex)                                                                     \
    QColor Palette::name()                                                                                   \
    {                                                                                                        \
        static const QColor colour = HexColor::parse(QStringLiteral(hex));                                   \
        return colour;                                                                                       \
    }

// Each line makes one accessor declared in Palette.h; a new colour needs its line here plus a
// declaration and a Q_PROPERTY there.
TESSARWIND_HEX_COLOUR(primary, "#007ac1")
TESSARWIND_HEX_COLOUR(primaryDark, "#005a8f")
TESSARWIND_HEX_COLOUR(primaryLight, "#e6f4fb")
TESSARWIND_HEX_COLOUR(success, "#22c55e")
TESSARWIND_HEX_COLOUR(successDark, "#15803d")
TESSARWIND_HEX_COLOUR(successLight, "#f0fdf4")
TESSARWIND_HEX_COLOUR(danger, "#ef4444")
TESSARWIND_HEX_COLOUR(dangerLight, "#fef2f2")
TESSARWIND_HEX_COLOUR(warning, "#f59e0b")
TESSARWIND_HEX_COLOUR(warningDark, "#b45309")
TESSARWIND_HEX_COLOUR(warningLight, "#fffbeb")
TESSARWIND_HEX_COLOUR(info, "#06b6d4")
TESSARWIND_HEX_COLOUR(infoLight, "#ecfeff")
TESSARWIND_HEX_COLOUR(purple, "#a855f7")
TESSARWIND_HEX_COLOUR(purpleLight, "#faf5ff")
TESSARWIND_HEX_COLOUR(gray50, "#f9fafb")
TESSARWIND_HEX_COLOUR(gray100, "#f3f4f6")
TESSARWIND_HEX_COLOUR(gray200, "#e5e7eb")
TESSARWIND_HEX_COLOUR(gray300, "#d1d5db")
TESSARWIND_HEX_COLOUR(gray400, "#9ca3af")
TESSARWIND_HEX_COLOUR(gray500, "#6b7280")
TESSARWIND_HEX_COLOUR(gray600, "#4b5563")
TESSARWIND_HEX_COLOUR(gray700, "#374151")
TESSARWIND_HEX_COLOUR(gray800, "#1f2937")
TESSARWIND_HEX_COLOUR(stakeBadgeStroke, "#fde68a")

#undef TESSARWIND_HEX_COLOUR

QColor Palette::shadow()
{
    // Black at alpha 0.08; fromRgbF takes each component in the range 0 to 1.
    static const QColor colour = QColor::fromRgbF(0, 0, 0, 0.08f);
    return colour;
}
