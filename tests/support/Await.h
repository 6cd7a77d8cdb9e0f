#pragma once

#include "platform/Future.h"

#include <QDeadlineTimer>
#include <QTest>

// Runs the event loop until the future has its value or the time is up.
template <typename T> bool awaitReady(const Future<T> &future, int timeoutMs = 20'000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!future.isReady() && !deadline.hasExpired())
        QTest::qWait(5);
    return future.isReady();
}

// The value of a future, waited for; a future that never resolves ends the
// test run with a message rather than hanging it.
template <typename T> T awaitValue(const Future<T> &future, int timeoutMs = 20'000)
{
    if (!awaitReady(future, timeoutMs))
        qFatal("timed out waiting for a backend answer");
    return future.value();
}
