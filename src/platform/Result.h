#pragma once

#include <type_traits>
#include <utility>
#include <variant>

// The value of an operation that produced nothing but succeeded.
using Nothing = std::monostate;

// Either a value or an error: failures are values, never exceptions.
template <typename T, typename E> class Result final
{
    static_assert(!std::is_same_v<T, E>, "a result needs distinct value and error types");

public:
    Result(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    { }
    Result(E error)
        : m_value(std::in_place_index<1>, std::move(error))
    { }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T &value() const { return std::get<0>(m_value); }
    T &value() { return std::get<0>(m_value); }
    const E &error() const { return std::get<1>(m_value); }

private:
    std::variant<T, E> m_value;
};
