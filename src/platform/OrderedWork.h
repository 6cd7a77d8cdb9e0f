#pragma once

#include "platform/Future.h"
#include "platform/Result.h"

#include <QObject>

#include <deque>
#include <functional>

// Settles when the future does, whatever it carries, or once it is
// abandoned: for background work whose outcome nobody reads but whose end
// matters.
template <typename T> Future<Nothing> settled(const Future<T> &future)
{
    Promise<Nothing> done;
    future.then([done](const T &) { done.resolve(Nothing()); }, [done] { done.resolve(Nothing()); });
    return done.future();
}

// Asynchronous steps that must not overlap: each starts only once the one
// before it has settled (or been abandoned), in the order they were added.
// Main thread only.
class OrderedWork final : public QObject
{
    Q_OBJECT

public:
    using Step = std::function<Future<Nothing>()>;

    explicit OrderedWork(QObject *parent = nullptr);
    ~OrderedWork() override;
    Q_DISABLE_COPY_MOVE(OrderedWork)

    // Starts the step now when nothing runs, else after those before it.
    void enqueue(Step step);
    bool isBusy() const { return m_busy; }
    // Settles once no step runs or waits (at once when none does).
    Future<Nothing> whenIdle();

signals:
    // The last step has settled and none waits.
    void idle();

private:
    void runNext();

    std::deque<Step> m_steps;
    bool m_busy = false;
};
