#include "services/UserDefaultsAuthStorage.h"

#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QThread>

#include <qt6keychain/keychain.h>

#include <chrono>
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

// Runs QtKeychain jobs on a thread of its own, so the synchronous store
// operations can wait for them without spinning the caller's event loop.
class UserDefaultsAuthStorage::CredentialStore final
{
public:
    enum class Status { Found, NotFound, Failed };
    struct Answer
    {
        Status status = Status::Failed;
        QByteArray value;
    };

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

    Answer read(const QString &key)
    {
        return run([key](const std::shared_ptr<std::promise<Answer>> &done) {
            auto *job = new QKeychain::ReadPasswordJob(kCredentialService);
            job->setKey(key);
            QObject::connect(job, &QKeychain::Job::finished, [done, job, key] {
                Answer answer;
                if (job->error() == QKeychain::NoError) {
                    answer = {Status::Found, job->binaryData()};
                } else if (job->error() == QKeychain::EntryNotFound) {
                    answer.status = Status::NotFound;
                } else {
                    qCDebug(lcAuthStorage) << "credential store read failed for" << key << job->errorString();
                }
                done->set_value(answer);
            });
            job->start();
        });
    }

    bool write(const QString &key, const QByteArray &value)
    {
        return run([key, value](const std::shared_ptr<std::promise<Answer>> &done) {
                   auto *job = new QKeychain::WritePasswordJob(kCredentialService);
                   job->setKey(key);
                   job->setBinaryData(value);
                   QObject::connect(job, &QKeychain::Job::finished, [done, job, key] {
                       const bool ok = job->error() == QKeychain::NoError;
                       if (!ok)
                           qCDebug(lcAuthStorage) << "credential store write failed for" << key << job->errorString();
                       done->set_value({ok ? Status::Found : Status::Failed, {}});
                   });
                   job->start();
               })
                   .status
            == Status::Found;
    }

    bool remove(const QString &key)
    {
        return run([key](const std::shared_ptr<std::promise<Answer>> &done) {
                   auto *job = new QKeychain::DeletePasswordJob(kCredentialService);
                   job->setKey(key);
                   QObject::connect(job, &QKeychain::Job::finished, [done, job, key] {
                       const bool ok = job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
                       if (!ok)
                           qCDebug(lcAuthStorage) << "credential store removal failed for" << key << job->errorString();
                       done->set_value({ok ? Status::Found : Status::Failed, {}});
                   });
                   job->start();
               })
                   .status
            == Status::Found;
    }

private:
    template <typename Start>
    Answer run(Start start)
    {
        auto done = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answer = done->get_future();
        QMetaObject::invokeMethod(&m_context, [start, done] { start(done); }, Qt::QueuedConnection);
        if (answer.wait_for(kCredentialTimeout) != std::future_status::ready) {
            qCDebug(lcAuthStorage) << "credential store did not answer in time";
            return {};
        }
        return answer.get();
    }

    QThread m_thread;
    QObject m_context;
};

UserDefaultsAuthStorage::UserDefaultsAuthStorage(UserDefaults &defaults, Backing backing)
    : m_defaults(defaults)
{
    if (backing == Backing::Automatic && credentialStoreReachable())
        m_credentials = std::make_unique<CredentialStore>();
    qCDebug(lcAuthStorage) << "auth session kept in"
                           << (m_credentials ? "the credential store" : "the private defaults file");
}

UserDefaultsAuthStorage::~UserDefaultsAuthStorage() = default;

UserDefaultsAuthStorage::Backing UserDefaultsAuthStorage::backingFromEnvironment()
{
    return qEnvironmentVariable("TESSARWIND_AUTH_STORE") == QLatin1String("file") ? Backing::File
                                                                                 : Backing::Automatic;
}

void UserDefaultsAuthStorage::store(const QString &key, const QByteArray &value)
{
    const QString fullKey = kPrefix + key;
    if (m_credentials && m_credentials->write(fullKey, value)) {
        // A copy left in the file from a time without credential store goes.
        if (m_defaults.contains(fullKey))
            m_defaults.remove(fullKey);
        return;
    }
    m_defaults.setData(fullKey, value);
}

std::optional<QByteArray> UserDefaultsAuthStorage::retrieve(const QString &key)
{
    const QString fullKey = kPrefix + key;
    if (m_credentials) {
        const CredentialStore::Answer answer = m_credentials->read(fullKey);
        if (answer.status == CredentialStore::Status::Found)
            return answer.value;
        if (answer.status == CredentialStore::Status::NotFound) {
            // Written to the file while the credential store was out of
            // reach: move it over.
            const auto fromFile = m_defaults.data(fullKey);
            if (fromFile && m_credentials->write(fullKey, *fromFile))
                m_defaults.remove(fullKey);
            return fromFile;
        }
    }
    return m_defaults.data(fullKey);
}

void UserDefaultsAuthStorage::remove(const QString &key)
{
    const QString fullKey = kPrefix + key;
    if (m_credentials)
        m_credentials->remove(fullKey);
    if (m_defaults.contains(fullKey))
        m_defaults.remove(fullKey);
}
