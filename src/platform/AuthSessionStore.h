#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

#include <optional>

// Where the backend client keeps its session and, during a PKCE sign-in, the
// code verifier. The program supplies it; the client chooses the keys and the
// format of the values. None of the operations fails: a missing or unreadable
// value reads as nothing.
class AuthSessionStore
{
public:
    virtual ~AuthSessionStore() = default;

    // Makes the values under keys ready to read without waiting, then calls
    // ready (from the event loop when the store had to wait for them). A
    // store that can always answer at once calls ready straight away.
    virtual void load(const QStringList &keys, std::function<void()> ready)
    {
        Q_UNUSED(keys);
        ready();
    }
    virtual void store(const QString &key, const QByteArray &value) = 0;
    virtual std::optional<QByteArray> retrieve(const QString &key) = 0;
    virtual void remove(const QString &key) = 0;
};

// Keeps everything in memory: for tests and for a client that must not persist.
class MemoryAuthSessionStore final : public AuthSessionStore
{
public:
    void store(const QString &key, const QByteArray &value) override { m_values[key] = value; }
    std::optional<QByteArray> retrieve(const QString &key) override
    {
        const auto it = m_values.constFind(key);
        if (it == m_values.constEnd())
            return std::nullopt;
        return *it;
    }
    void remove(const QString &key) override { m_values.remove(key); }

private:
    QHash<QString, QByteArray> m_values;
};
