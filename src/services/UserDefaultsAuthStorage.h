#pragma once

#include <QHash>
#include <QObject>

#include "platform/AuthSessionStore.h"

#include <QString>

#include <memory>

class UserDefaults;

// The session store handed to the backend client. The session (access and
// refresh tokens) and the PKCE code verifier are secrets: they go to the
// desktop's credential store (Secret Service or KWallet, through QtKeychain)
// where one is reachable, and otherwise to the private 0600 user defaults
// file under "supabase.auth." followed by the client's key. Values are never
// logged.
class UserDefaultsAuthStorage final : public AuthSessionStore
{
public:
    enum class Backing
    {
        Automatic, // the credential store when reachable, else the defaults file
        File, // the defaults file only (tests, and TESSARWIND_AUTH_STORE=file)
    };

    static const QString kPrefix;
    // The credential store's service name for our entries.
    static const QString kCredentialService;

    explicit UserDefaultsAuthStorage(UserDefaults &defaults, Backing backing = Backing::Automatic);
    ~UserDefaultsAuthStorage() override;

    UserDefaultsAuthStorage(const UserDefaultsAuthStorage &) = delete;
    UserDefaultsAuthStorage &operator=(const UserDefaultsAuthStorage &) = delete;

    // Automatic unless TESSARWIND_AUTH_STORE is "file".
    static Backing backingFromEnvironment();

    bool usesCredentialStore() const { return m_credentials != nullptr; }

    // Reads the keys from the credential store off this thread; until then a
    // read waits for the credential store (a bounded time). Writes and
    // removals never wait: they reach the credential store in order, and a
    // value stays in the private file until the credential store has it.
    void load(const QStringList &keys, std::function<void()> ready) override;
    void store(const QString &key, const QByteArray &value) override;
    std::optional<QByteArray> retrieve(const QString &key) override;
    void remove(const QString &key) override;

private:
    class CredentialStore;

    void takeLoaded(const QString &fullKey, bool found, const QByteArray &value);
    void writeToCredentials(const QString &fullKey, const QByteArray &value);

    UserDefaults &m_defaults;
    std::unique_ptr<CredentialStore> m_credentials;
    // Answers on this thread for the credential store's work; gone with us.
    std::unique_ptr<QObject> m_context;
    QHash<QString, QByteArray> m_cache;
    bool m_loaded = false;
};
