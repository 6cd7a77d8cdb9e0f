#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A value that arrives later. The backend client resolves its futures on the
// main thread (where its network replies are handled), so continuations run
// there too. A continuation added after the value arrived runs at once.
template <typename T> class Future final
{
public:
    struct State
    {
        std::optional<T> value;
        std::vector<std::function<void(const T &)>> continuations;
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

    void then(std::function<void(const T &)> continuation) const
    {
        if (m_state->value)
            continuation(*m_state->value);
        else
            m_state->continuations.push_back(std::move(continuation));
    }

    // As then(), but nothing runs once the context object is gone, so a closed
    // screen is never called back.
    void then(QObject *context, std::function<void(const T &)> continuation) const
    {
        QPointer<QObject> guard(context);
        then([guard, continuation = std::move(continuation)](const T &value) {
            if (guard)
                continuation(value);
        });
    }

private:
    std::shared_ptr<State> m_state;
};

template <typename T> class Promise final
{
public:
    Promise()
        : m_state(std::make_shared<typename Future<T>::State>())
    { }

    Future<T> future() const { return Future<T>(m_state); }
    bool isResolved() const { return m_state->value.has_value(); }

    // The first value wins; later ones are dropped.
    void resolve(T value) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        // Continuations may add further continuations or drop the last
        // reference to this state: run them from a local list.
        auto continuations = std::move(m_state->continuations);
        m_state->continuations.clear();
        const auto state = m_state;
        for (auto &continuation : continuations)
            continuation(*state->value);
    }

private:
    std::shared_ptr<typename Future<T>::State> m_state;
};
