#include "services/UserDefaultsAuthStorage.h"

#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <deque>
#include <future>

// Keys and error texts only: never a stored value.
Q_LOGGING_CATEGORY(lcAuthStorage, "tessarwind.authstorage")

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

// Runs QtKeychain jobs on a thread of its own, one after another in the
// order they were asked for. The program never waits for a write or a
// removal (an unlock prompt may be open for a long time); only a read made
// before the values were loaded waits, a bounded time.
class UserDefaultsAuthStorage::CredentialStore final
{
public:
    enum class Status
    {
        Found,
        NotFound,
        Failed
    };
    struct Answer
    {
        Status status = Status::Failed;
        QByteArray value;
    };
    using Done = std::function<void(const Answer &)>;

    CredentialStore()
    {
        m_thread.setObjectName(QStringLiteral("tw.credentials"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
    }

    ~CredentialStore()
    {
        m_thread.quit();
        m_thread.wait();
    }

    // Each calls done on the credentials thread once the job has finished.
    void read(const QString &key, Done done)
    {
        post([key, done](const std::function<void()> &next) {
            auto *job = new QKeychain::ReadPasswordJob(kCredentialService);
            job->setKey(key);
            QObject::connect(job, &QKeychain::Job::finished, [done, next, job, key] {
                Answer answer;
                if (job->error() == QKeychain::NoError) {
                    answer = {Status::Found, job->binaryData()};
                } else if (job->error() == QKeychain::EntryNotFound) {
                    answer.status = Status::NotFound;
                } else {
                    qCDebug(lcAuthStorage) << "credential store read failed for" << key << job->errorString();
                }
                done(answer);
                next();
            });
            job->start();
        });
    }

    void write(const QString &key, const QByteArray &value, Done done)
    {
        post([key, value, done](const std::function<void()> &next) {
            auto *job = new QKeychain::WritePasswordJob(kCredentialService);
            job->setKey(key);
            job->setBinaryData(value);
            QObject::connect(job, &QKeychain::Job::finished, [done, next, job, key] {
                const bool ok = job->error() == QKeychain::NoError;
                if (!ok)
                    qCDebug(lcAuthStorage)
                        << "credential store write failed for" << key << job->errorString();
                done({ok ? Status::Found : Status::Failed, {}});
                next();
            });
            job->start();
        });
    }

    void remove(const QString &key, std::function<void()> done)
    {
        post([key, done](const std::function<void()> &next) {
            auto *job = new QKeychain::DeletePasswordJob(kCredentialService);
            job->setKey(key);
            QObject::connect(job, &QKeychain::Job::finished, [done, next, job, key] {
                if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
                    qCDebug(lcAuthStorage)
                        << "credential store removal failed for" << key << job->errorString();
                done();
                next();
            });
            job->start();
        });
    }

    // A read that waits for its answer (a bounded time).
    Answer readNow(const QString &key)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answer = promise->get_future();
        read(key, [promise](const Answer &result) { promise->set_value(result); });
        if (answer.wait_for(kCredentialTimeout) != std::future_status::ready) {
            qCDebug(lcAuthStorage) << "credential store did not answer in time";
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

    QThread m_thread;
    QObject m_context;
    std::deque<Job> m_jobs;
    bool m_busy = false;
};

UserDefaultsAuthStorage::UserDefaultsAuthStorage(UserDefaults &defaults, Backing backing)
    : m_defaults(defaults)
{
    if (backing == Backing::Automatic && credentialStoreReachable()) {
        m_credentials = std::make_unique<CredentialStore>();
        m_context = std::make_unique<QObject>();
    }
    qCDebug(lcAuthStorage) << "auth session kept in"
                           << (m_credentials ? "the credential store" : "the private defaults file");
}

UserDefaultsAuthStorage::~UserDefaultsAuthStorage() = default;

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
    if (found) {
        m_cache.insert(fullKey, value);
        return;
    }
    // Written to the file while the credential store was out of reach (or
    // the read failed): the file's copy stands, and moves over when it can.
    if (const auto fromFile = m_defaults.data(fullKey)) {
        m_cache.insert(fullKey, *fromFile);
        writeToCredentials(fullKey, *fromFile);
    } else {
        m_cache.remove(fullKey);
    }
}

void UserDefaultsAuthStorage::writeToCredentials(const QString &fullKey, const QByteArray &value)
{
    // Kept in the file until the credential store has it: nothing is lost
    // when the write fails or the program ends first.
    UserDefaults *defaults = &m_defaults;
    m_credentials->write(fullKey, value, [defaults, fullKey, value](const CredentialStore::Answer &answer) {
        // The jobs run in order, so the file's copy is never newer than this.
        if (answer.status == CredentialStore::Status::Found) {
            if (defaults->contains(fullKey))
                defaults->remove(fullKey);
        } else {
            defaults->setData(fullKey, value);
        }
    });
}

void UserDefaultsAuthStorage::store(const QString &key, const QByteArray &value)
{
    const QString fullKey = kPrefix + key;
    if (!m_credentials) {
        m_defaults.setData(fullKey, value);
        return;
    }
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
        // A write still waiting may put a copy in the file when it fails:
        // the removal, which comes after it, takes that away too.
        UserDefaults *defaults = &m_defaults;
        m_credentials->remove(fullKey, [defaults, fullKey] {
            if (defaults->contains(fullKey))
                defaults->remove(fullKey);
        });
    }
}
