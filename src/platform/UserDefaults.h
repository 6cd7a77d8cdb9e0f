#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <mutex>
#include <optional>

// A typed key-value store for the user's data, kept in one file under the
// user's config folder ($XDG_CONFIG_HOME/tessarwind/defaults.json; folder
// 0700, file 0600). Every write replaces the file atomically and durably, so
// a crash never loses what was already saved. A value read as another kind
// than it was stored reads as nothing. Safe to use from several threads.
//
// A file that exists but cannot be read is moved aside (next to it, with
// ".unreadable-<UTC time>" appended) before the store starts empty, so the
// next write cannot destroy it; one console line says where it went.
class UserDefaults final
{
public:
    // The store of the current user, opened on first use.
    static UserDefaults &standard();
    // Tests: forget the standard store so the next standard() opens the file
    // under the current HOME / XDG_CONFIG_HOME again. References taken from
    // standard() before the reset must not be used after it.
    static void resetStandard();
    static QString standardFilePath();

    explicit UserDefaults(QString filePath);

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    std::optional<QByteArray> data(const QString &key) const;
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    // Whether the key holds a value of any kind.
    bool contains(const QString &key) const;

    // Each write returns whether it reached the disk. The value is kept in
    // memory either way, and the next successful write saves it too.
    bool setData(const QString &key, const QByteArray &value);
    bool setBool(const QString &key, bool value);
    bool setString(const QString &key, const QString &value);
    bool remove(const QString &key);
    // Copies the value under from, whatever its kind, to the key to.
    // Returns false when from holds nothing or the write failed.
    bool copyValue(const QString &from, const QString &to);

    const QString &filePath() const { return m_filePath; }

private:
    void load();
    bool persist(); // with m_mutex held

    const QString m_filePath;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
};
