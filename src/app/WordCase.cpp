/*
 * Upper-cases the first character and each one following an isBreak character, lower-casing every
 * other.
 */
#include "app/WordCase.h"

QString capitaliseWords(const QString &text, bool (*isBreak)(QChar))
{
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    for (const QChar c : text) {
        result.append(wordStart ? c.toUpper() : c.toLower());
        wordStart = isBreak(c);
    }
    return result;
}
