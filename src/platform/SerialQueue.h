#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A first-in, first-out queue of tasks run one at a time on a worker thread of
// its own. Tasks queued from any thread run in the order they were queued.
// The destructor runs what is still queued, then joins the worker.
class SerialQueue final
{
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();

    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    const std::string &label() const { return m_label; }

    // Queues a task and returns at once.
    void async(std::function<void()> task);
    // Queues a task and waits until it has run. Called from the queue's own
    // worker, it runs the task inline instead of waiting on itself.
    void sync(const std::function<void()> &task);
    // Waits until every task queued before this call has run.
    void waitUntilIdle();

    bool isCurrentThread() const;

private:
    void run();

    const std::string m_label;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_worker;
};
