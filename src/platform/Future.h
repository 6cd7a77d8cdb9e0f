#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

template <typename T> class Promise;

// A value that arrives later. The backend client resolves its futures on the
// main thread (where its network replies are handled), so continuations run
// there too. A continuation added after the value arrived runs at once.
//
// A future whose every Promise went away without resolving it is abandoned:
// its value never comes. Those waiting for it learn so through the second
// continuation of then(), run from the main thread's event loop (never from
// inside the destructor that dropped the promise); one added afterwards runs
// at once. Continuations for the value are dropped unrun.
template <typename T> class Future final
{
public:
    struct Continuation
    {
        std::function<void(const T &)> resolved;
        std::function<void()> abandoned;
    };
    struct State
    {
        std::optional<T> value;
        bool abandoned = false;
        std::vector<Continuation> continuations;
    };

    explicit Future(std::shared_ptr<State> state)
        : m_state(std::move(state))
    { }

    static Future ready(T value)
    {
        auto state = std::make_shared<State>();
        state->value = std::move(value);
        return Future(std::move(state));
    }

    bool isReady() const { return m_state->value.has_value(); }
    // Only once isReady().
    const T &value() const { return *m_state->value; }
    // No value will ever come.
    bool isAbandoned() const { return m_state->abandoned; }

    // continuation runs with the value; abandoned, when given, runs instead
    // if the future is abandoned.
    void then(std::function<void(const T &)> continuation, std::function<void()> abandoned = {}) const
    {
        if (m_state->value)
            continuation(*m_state->value);
        else if (m_state->abandoned) {
            if (abandoned)
                abandoned();
        } else
            m_state->continuations.push_back({std::move(continuation), std::move(abandoned)});
    }

    // As then(), but nothing runs once the context object is gone, so a closed
    // screen is never called back.
    void then(QObject *context, std::function<void(const T &)> continuation,
        std::function<void()> abandoned = {}) const
    {
        QPointer<QObject> guard(context);
        std::function<void()> guardedAbandoned;
        if (abandoned) {
            guardedAbandoned = [guard, abandoned = std::move(abandoned)] {
                if (guard)
                    abandoned();
            };
        }
        then(
            [guard, continuation = std::move(continuation)](const T &value) {
                if (guard)
                    continuation(value);
            },
            std::move(guardedAbandoned));
    }

private:
    friend class Promise<T>;

    // The last promise for the state went away without resolving it.
    static void abandon(const std::shared_ptr<State> &state)
    {
        state->abandoned = true;
        std::vector<std::function<void()>> waiters;
        for (Continuation &continuation : state->continuations) {
            if (continuation.abandoned)
                waiters.push_back(std::move(continuation.abandoned));
        }
        // What the continuations for the value hold (promises of futures
        // built on this one among them) goes now.
        auto continuations = std::move(state->continuations);
        state->continuations.clear();
        continuations.clear();
        if (waiters.empty())
            return;
        // The promise goes in some destructor, perhaps midway through taking
        // down what the waiters would call: they hear of it once that is over.
        const auto tell = [waiters = std::move(waiters)] {
            for (const auto &waiter : waiters)
                waiter();
        };
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, tell, Qt::QueuedConnection);
        else
            tell();
    }

    std::shared_ptr<State> m_state;
};

// The side that resolves a future. Copies share it: the future is abandoned
// when the last copy goes without having resolved it.
template <typename T> class Promise final
{
public:
    Promise()
        : m_owner(std::make_shared<Owner>())
    { }

    Future<T> future() const { return Future<T>(m_owner->state); }
    bool isResolved() const { return m_owner->state->value.has_value(); }

    // The first value wins; later ones are dropped.
    void resolve(T value) const
    {
        // Continuations may add further continuations or drop the last
        // promise or future for this state: run them from a local list.
        const std::shared_ptr<State> state = m_owner->state;
        if (state->value)
            return;
        state->value = std::move(value);
        auto continuations = std::move(state->continuations);
        state->continuations.clear();
        for (auto &continuation : continuations)
            continuation.resolved(*state->value);
    }

private:
    using State = typename Future<T>::State;

    struct Owner
    {
        Owner()
            : state(std::make_shared<State>())
        { }
        ~Owner()
        {
            if (!state->value)
                Future<T>::abandon(state);
        }
        Owner(const Owner &) = delete;
        Owner &operator=(const Owner &) = delete;

        const std::shared_ptr<State> state;
    };

    std::shared_ptr<Owner> m_owner;
};
