#pragma once

#include <QString>

// Each word's first letter in upper case and its other letters in lower
// case; a word starts after any character isBreak accepts.
QString capitaliseWords(const QString &text, bool (*isBreak)(QChar));
