#pragma once

#include <QStringList>

class ProxyLogger;

// The messages the logger has written so far, without their time stamps.
// The file is removed afterwards, so the next call sees only later lines.
QStringList takeLogMessages(ProxyLogger &logger);
