#pragma once

#include <QString>

// Makes every warning of the QML engine (a value a binding cannot assign, a
// property read from nothing, a type error in a handler) a failure of the
// running test function. Qt Test forgets it after each function: call it in
// init().
void failOnQmlWarnings();

// Whether a logged message is one of the QML engine's warnings: they name
// the QML file and line they come from, or the QML type that warns.
bool isQmlWarning(const QString &message);
