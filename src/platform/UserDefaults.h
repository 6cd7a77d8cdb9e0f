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
class UserDefaults final
{
public:
    // The store of the current user, opened on first use.
    static UserDefaults &standard();
    // Tests: forget the standard store so the next standard() opens the file
    // under the current HOME / XDG_CONFIG_HOME again.
    static void resetStandard();
    static QString standardFilePath();

    explicit UserDefaults(QString filePath);

    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    std::optional<QByteArray> data(const QString &key) const;
    std::optional<bool> boolValue(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    bool contains(const QString &key) const;

    void setData(const QString &key, const QByteArray &value);
    void setBool(const QString &key, bool value);
    void setString(const QString &key, const QString &value);
    void remove(const QString &key);

    const QString &filePath() const { return m_filePath; }

private:
    void load();
    void persist(); // with m_mutex held

    const QString m_filePath;
    mutable std::mutex m_mutex;
    QJsonObject m_values;
};
