#pragma once

#include <QHash>
#include <QObject>

#include "platform/AuthSessionStore.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class UserDefaults;

// The desktop's credential store as the session store uses it: one call at a
// time, on the session store's own thread (which runs an event loop). Each
// call ends by calling done on that thread, at once or later.
class CredentialBackend
{
public:
    enum class Status
    {
        Found,
        NotFound,
        Failed
    };

    virtual ~CredentialBackend() = default;
    virtual void read(const QString &key, std::function<void(Status, const QByteArray &)> done) = 0;
    // ok: the credential store holds the value.
    virtual void write(const QString &key, const QByteArray &value, std::function<void(bool ok)> done) = 0;
    virtual void remove(const QString &key, std::function<void()> done) = 0;
};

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

    // How long the end waits for the credential store's queued work.
    static constexpr std::chrono::milliseconds kEndWait {5000};

    explicit UserDefaultsAuthStorage(UserDefaults &defaults, Backing backing = Backing::Automatic);
    // Over another credential store (tests).
    UserDefaultsAuthStorage(UserDefaults &defaults, std::unique_ptr<CredentialBackend> credentials,
        std::chrono::milliseconds endWait = kEndWait);
    // Lets the credential store finish what is queued, as long as it answers
    // within the end wait; what it has not taken by then is in the file.
    ~UserDefaultsAuthStorage() override;

    UserDefaultsAuthStorage(const UserDefaultsAuthStorage &) = delete;
    UserDefaultsAuthStorage &operator=(const UserDefaultsAuthStorage &) = delete;

    // Automatic unless TESSARWIND_AUTH_STORE is "file".
    static Backing backingFromEnvironment();

    bool usesCredentialStore() const { return m_credentials != nullptr; }

    // Reads the keys from the credential store off this thread; until then a
    // read waits for the credential store (a bounded time). Writes and
    // removals never wait: they reach the credential store in order. A value
    // stored goes to the private file first and stays there until the
    // credential store has it, so a program ended (or killed) before that
    // loses nothing: the file's copy is the newest and wins at the next load.
    void load(const QStringList &keys, std::function<void()> ready) override;
    void store(const QString &key, const QByteArray &value) override;
    std::optional<QByteArray> retrieve(const QString &key) override;
    void remove(const QString &key) override;

private:
    class CredentialStore;

    void takeLoaded(const QString &fullKey, bool found, const QByteArray &value);
    void writeToCredentials(const QString &fullKey, const QByteArray &value);

    UserDefaults &m_defaults;
    // Answers on this thread for the credential store's work; it outlives
    // the credential store's thread, which may post to it until it ends.
    std::unique_ptr<QObject> m_context;
    std::unique_ptr<CredentialStore> m_credentials;
    QHash<QString, QByteArray> m_cache;
    bool m_loaded = false;
};
