#pragma once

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
    enum class Backing {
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

    void store(const QString &key, const QByteArray &value) override;
    std::optional<QByteArray> retrieve(const QString &key) override;
    void remove(const QString &key) override;

private:
    class CredentialStore;

    UserDefaults &m_defaults;
    std::unique_ptr<CredentialStore> m_credentials;
};
