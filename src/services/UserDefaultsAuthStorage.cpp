#include "services/UserDefaultsAuthStorage.h"

#include "platform/Console.h"
#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QPointer>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <deque>
#include <future>

const QString UserDefaultsAuthStorage::kPrefix = QStringLiteral("supabase.auth.");
const QString UserDefaultsAuthStorage::kCredentialService = QStringLiteral("com.tessarwind.auth");

namespace {

// How long a credential-store call may take before the file stands in
// (an unlock prompt may be open).
constexpr auto kCredentialTimeout = std::chrono::seconds(20);

bool credentialStoreReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QStringList names = {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
        QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    for (const QString &name : names) {
        if (bus.interface()->isServiceRegistered(name))
            return true;
    }
    // A service that the bus starts on demand counts too.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    if (activatable.isValid()) {
        for (const QString &name : names) {
            if (activatable.value().contains(name))
                return true;
        }
    }
    return false;
}

} // namespace

namespace {

// The desktop's credential store through QtKeychain. Its reports name keys
// and error texts only: never a stored value.
class KeychainBackend final : public CredentialBackend
{
public:
    void read(const QString &key, std::function<void(Status, const QByteArray &)> done) override
    {
        auto *job = new QKeychain::ReadPasswordJob(UserDefaultsAuthStorage::kCredentialService);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, [done, job, key] {
            if (job->error() == QKeychain::NoError) {
                done(Status::Found, job->binaryData());
            } else if (job->error() == QKeychain::EntryNotFound) {
                done(Status::NotFound, {});
            } else {
                Console::warning(
                    QStringLiteral("UserDefaultsAuthStorage: the credential store could not read %1: %2")
                        .arg(key, job->errorString()));
                done(Status::Failed, {});
            }
        });
        job->start();
    }

    void write(const QString &key, const QByteArray &value, std::function<void(bool)> done) override
    {
        auto *job = new QKeychain::WritePasswordJob(UserDefaultsAuthStorage::kCredentialService);
        job->setKey(key);
        job->setBinaryData(value);
        QObject::connect(job, &QKeychain::Job::finished, [done, job, key] {
            const bool ok = job->error() == QKeychain::NoError;
            if (!ok)
                Console::warning(
                    QStringLiteral("UserDefaultsAuthStorage: the credential store could not save %1: %2")
                        .arg(key, job->errorString()));
            done(ok);
        });
        job->start();
    }

    void remove(const QString &key, std::function<void()> done) override
    {
        auto *job = new QKeychain::DeletePasswordJob(UserDefaultsAuthStorage::kCredentialService);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, [done, job, key] {
            if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
                Console::warning(
                    QStringLiteral("UserDefaultsAuthStorage: the credential store could not remove %1: %2")
                        .arg(key, job->errorString()));
            done();
        });
        job->start();
    }
};

} // namespace

// Runs the credential store's calls on a thread of its own, one after
// another in the order they were asked for. The program never waits for a
// write or a removal (an unlock prompt may be open for a long time); only a
// read made before the values were loaded waits, a bounded time, and the end
// waits for what is queued, a bounded time.
class UserDefaultsAuthStorage::CredentialStore final
{
public:
    using Status = CredentialBackend::Status;
    struct Answer
    {
        Status status = Status::Failed;
        QByteArray value;
    };
    using Done = std::function<void(const Answer &)>;

    CredentialStore(std::unique_ptr<CredentialBackend> backend, std::chrono::milliseconds endWait)
        : m_backend(std::move(backend))
        , m_endWait(endWait)
    {
        m_thread.setObjectName(QStringLiteral("tw.credentials"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    ~CredentialStore()
    {
        // Queued writes and removals first, as long as the credential store
        // answers; a value not written by then is still in the file.
        auto idle = std::make_shared<std::promise<void>>();
        std::future<void> done = idle->get_future();
        post([idle](const std::function<void()> &next) {
            idle->set_value();
            next();
        });
        if (done.wait_for(m_endWait) != std::future_status::ready)
            Console::warning(QStringLiteral("UserDefaultsAuthStorage: the credential store did not finish "
                                            "its queued work before the end"));
        m_thread.quit();
        m_thread.wait();
    }

    // Each calls done on the credentials thread once the call has finished.
    void read(const QString &key, Done done)
    {
        post([this, key, done](const std::function<void()> &next) {
            m_backend->read(key, [done, next](Status status, const QByteArray &value) {
                done({status, value});
                next();
            });
        });
    }

    void write(const QString &key, const QByteArray &value, Done done)
    {
        post([this, key, value, done](const std::function<void()> &next) {
            m_backend->write(key, value, [done, next](bool ok) {
                done({ok ? Status::Found : Status::Failed, {}});
                next();
            });
        });
    }

    void remove(const QString &key)
    {
        post([this, key](const std::function<void()> &next) { m_backend->remove(key, next); });
    }

    // A read that waits for its answer (a bounded time).
    Answer readNow(const QString &key)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answer = promise->get_future();
        read(key, [promise](const Answer &result) { promise->set_value(result); });
        if (answer.wait_for(kCredentialTimeout) != std::future_status::ready) {
            Console::warning(
                QStringLiteral("UserDefaultsAuthStorage: the credential store did not answer in time"));
            return {};
        }
        return answer.get();
    }

private:
    using Job = std::function<void(const std::function<void()> &next)>;

    void post(Job job)
    {
        QMetaObject::invokeMethod(
            &m_context,
            [this, job = std::move(job)] {
                m_jobs.push_back(job);
                if (!m_busy)
                    startNext();
            },
            Qt::QueuedConnection);
    }

    // On the credentials thread only.
    void startNext()
    {
        if (m_jobs.empty()) {
            m_busy = false;
            return;
        }
        m_busy = true;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        job([this] {
            QMetaObject::invokeMethod(
                &m_context, [this] { startNext(); }, Qt::QueuedConnection);
        });
    }

    const std::unique_ptr<CredentialBackend> m_backend; // used on the thread only
    const std::chrono::milliseconds m_endWait;
    QThread m_thread;
    QObject m_context;
    std::deque<Job> m_jobs;
    bool m_busy = false;
};

UserDefaultsAuthStorage::UserDefaultsAuthStorage(UserDefaults &defaults, Backing backing)
    : m_defaults(defaults)
{
    if (backing == Backing::Automatic && credentialStoreReachable()) {
        m_context = std::make_unique<QObject>();
        m_credentials = std::make_unique<CredentialStore>(std::make_unique<KeychainBackend>(), kEndWait);
    }
    Console::debug(QStringLiteral("UserDefaultsAuthStorage: the auth session is kept in ")
        + (m_credentials ? QStringLiteral("the credential store")
                         : QStringLiteral("the private defaults file")));
}

UserDefaultsAuthStorage::UserDefaultsAuthStorage(
    UserDefaults &defaults, std::unique_ptr<CredentialBackend> credentials, std::chrono::milliseconds endWait)
    : m_defaults(defaults)
    , m_context(std::make_unique<QObject>())
    , m_credentials(std::make_unique<CredentialStore>(std::move(credentials), endWait))
{ }

UserDefaultsAuthStorage::~UserDefaultsAuthStorage()
{
    // The credential store's thread ends before the context it posts to.
    m_credentials.reset();
}

UserDefaultsAuthStorage::Backing UserDefaultsAuthStorage::backingFromEnvironment()
{
    return qEnvironmentVariable("TESSARWIND_AUTH_STORE") == QLatin1String("file") ? Backing::File
                                                                                  : Backing::Automatic;
}

void UserDefaultsAuthStorage::load(const QStringList &keys, std::function<void()> ready)
{
    if (!m_credentials) {
        ready();
        return;
    }
    // Every key is read on the credentials thread; the answers come back to
    // this thread, which then reads them from memory.
    auto answers = std::make_shared<QHash<QString, CredentialStore::Answer>>();
    auto remaining = std::make_shared<int>(int(keys.size()));
    QPointer<QObject> context = m_context.get();
    for (const QString &key : keys) {
        const QString fullKey = kPrefix + key;
        m_credentials->read(fullKey,
            [this, context, answers, remaining, fullKey, ready](const CredentialStore::Answer &answer) {
                QMetaObject::invokeMethod(
                    context,
                    [this, answers, remaining, fullKey, answer, ready] {
                        answers->insert(fullKey, answer);
                        if (--*remaining > 0)
                            return;
                        for (auto it = answers->cbegin(); it != answers->cend(); ++it)
                            takeLoaded(it.key(), it.value().status == CredentialStore::Status::Found,
                                it.value().value);
                        m_loaded = true;
                        ready();
                    },
                    Qt::QueuedConnection);
            });
    }
    if (keys.isEmpty()) {
        m_loaded = true;
        ready();
    }
}

void UserDefaultsAuthStorage::takeLoaded(const QString &fullKey, bool found, const QByteArray &value)
{
    // A copy in the file is newer than the credential store's: stored while
    // the credential store was out of reach, or not yet taken by it when the
    // program ended. It stands, and moves over when it can.
    if (const auto fromFile = m_defaults.data(fullKey)) {
        m_cache.insert(fullKey, *fromFile);
        writeToCredentials(fullKey, *fromFile);
    } else if (found) {
        m_cache.insert(fullKey, value);
    } else {
        m_cache.remove(fullKey);
    }
}

void UserDefaultsAuthStorage::writeToCredentials(const QString &fullKey, const QByteArray &value)
{
    // The file holds the value until the credential store has it: nothing is
    // lost when the write fails or the program ends first.
    UserDefaults *defaults = &m_defaults;
    m_credentials->write(fullKey, value, [defaults, fullKey, value](const CredentialStore::Answer &answer) {
        if (answer.status != CredentialStore::Status::Found)
            return;
        // Only this value's copy goes: a newer one stored meanwhile stays
        // until its own write has landed.
        defaults->transact([&](UserDefaults::Transaction &tx) {
            const std::optional<UserDefaults::Value> stored = tx.value(fullKey);
            const QByteArray *bytes = stored ? std::get_if<QByteArray>(&*stored) : nullptr;
            if (!bytes || *bytes != value)
                return false;
            tx.remove(fullKey);
            return true;
        });
    });
}

void UserDefaultsAuthStorage::store(const QString &key, const QByteArray &value)
{
    const QString fullKey = kPrefix + key;
    m_defaults.setData(fullKey, value);
    if (!m_credentials)
        return;
    m_cache.insert(fullKey, value);
    writeToCredentials(fullKey, value);
}

std::optional<QByteArray> UserDefaultsAuthStorage::retrieve(const QString &key)
{
    const QString fullKey = kPrefix + key;
    if (!m_credentials)
        return m_defaults.data(fullKey);
    if (m_loaded || m_cache.contains(fullKey)) {
        const auto it = m_cache.constFind(fullKey);
        return it == m_cache.cend() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    const CredentialStore::Answer answer = m_credentials->readNow(fullKey);
    takeLoaded(fullKey, answer.status == CredentialStore::Status::Found, answer.value);
    const auto it = m_cache.constFind(fullKey);
    return it == m_cache.cend() ? std::nullopt : std::optional<QByteArray>(*it);
}

void UserDefaultsAuthStorage::remove(const QString &key)
{
    const QString fullKey = kPrefix + key;
    if (m_defaults.contains(fullKey))
        m_defaults.remove(fullKey);
    if (m_credentials) {
        m_cache.remove(fullKey);
        m_credentials->remove(fullKey);
    }
}
