#pragma once

#include "platform/Future.h"
#include "platform/Result.h"

#include <QObject>

// Background work that the program may have to wait for before it signs out
// or exits: each tracked future counts until it settles or is abandoned.
// Main thread only.
class PendingWork final : public QObject
{
    Q_OBJECT

public:
    explicit PendingWork(QObject *parent = nullptr);
    ~PendingWork() override;
    Q_DISABLE_COPY_MOVE(PendingWork)

    void track(const Future<Nothing> &work);
    int count() const { return m_count; }

    // Runs the event loop until every tracked piece of work has settled or
    // the time is up. True when nothing is left.
    bool waitUntilDone(int timeoutMs);
    // The same without blocking: done() is called once everything settled or
    // the time is up, with whether nothing is left.
    void whenDone(int timeoutMs, QObject *context, std::function<void(bool)> done);
    // Settles once nothing tracked is left (at once when nothing is).
    Future<Nothing> whenDrained();

signals:
    void drained();

private:
    int m_count = 0;
};
