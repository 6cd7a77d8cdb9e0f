/*
 * Tests UserDefaultsAuthStorage with both of its backings. The file backing keeps each value in
 * UserDefaults under the "supabase.auth." prefix. The credential store backing is given
 * FakeCredentialBackend, which answers from one-shot timers, so tests using it must run the event
 * loop through loaded(), QTRY_VERIFY or processEvents. Backends of one test share a
 * FakeCredentials object, so a second storage built on it stands for a later launch. The log test
 * routes Qt's messages into g_log and scans them for the secrets it sent.
 */
#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/UserDefaultsAuthStorage.h"
#include "support/Await.h"
#include "support/FakeHttpServer.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

#include <mutex>

namespace {

// Lines captured while captureMessage is the message handler; cleared before the log test fills
// it.
QStringList g_log;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    // Each line is the category name, a space and the message; a context with no category gives
    // just the leading space.
    g_log.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message);
}

// The desktop's credential store, in memory and shared by the session stores
// of one test as by successive launches. It answers from the event loop, as
// one over D-Bus does; with writes held, it never answers a write.
struct FakeCredentials
{
    std::mutex mutex;
    QHash<QString, QByteArray> values;
    // When true, a queued write leaves values unchanged as well as unanswered; it is set before
    // the storage writes.
    bool holdWrites = false;

    std::optional<QByteArray> value(const QString &key)
    {
        std::lock_guard lock(mutex);
        const auto it = values.constFind(key);
        return it == values.cend() ? std::nullopt : std::optional<QByteArray>(*it);
    }
};

class FakeCredentialBackend final : public CredentialBackend
{
public:
    explicit FakeCredentialBackend(std::shared_ptr<FakeCredentials> credentials)
        : m_credentials(std::move(credentials))
    { }

    void read(const QString &key, std::function<void(Status, const QByteArray &)> done) override
    {
        // The lambda holds its own shared_ptr, so the shared values outlive this backend until the
        // timer fires. The answer always comes after at least 1 ms, never inside read().
        QTimer::singleShot(1, [credentials = m_credentials, key, done] {
            const std::optional<QByteArray> value = credentials->value(key);
            done(value ? Status::Found : Status::NotFound, value.value_or(QByteArray()));
        });
    }

    void write(const QString &key, const QByteArray &value, std::function<void(bool)> done) override
    {
        QTimer::singleShot(1, [credentials = m_credentials, key, value, done] {
            {
                std::lock_guard lock(credentials->mutex);
                if (credentials->holdWrites)
                    return;
                credentials->values.insert(key, value);
            }
            // Called after the lock is released, so a callback that calls value() does not lock
            // the non-recursive mutex twice.
            done(true);
        });
    }

    void remove(const QString &key, std::function<void()> done) override
    {
        QTimer::singleShot(1, [credentials = m_credentials, key, done] {
            {
                std::lock_guard lock(credentials->mutex);
                credentials->values.remove(key);
            }
            done();
        });
    }

private:
    std::shared_ptr<FakeCredentials> m_credentials;
};

// Loads the keys and waits until they are ready.
bool loaded(UserDefaultsAuthStorage &storage, const QStringList &keys)
{
    bool ready = false;
    storage.load(keys, [&ready] { ready = true; });
    // qWaitFor runs the event loop, which the fake's timers need, and gives false if load does not
    // call back within its default 5 second timeout.
    return QTest::qWaitFor([&ready] { return ready; });
}

} // namespace

class TestAuthStorage : public QObject
{
    Q_OBJECT

private slots:
    void automaticUsesTheFileWithoutACredentialStore();
    void fileFallbackKeepsValuesUnderThePrefix();
    void valuesOfAnotherKindReadAsNothing();
    void removingEveryPrefixedKeyLeavesNoSession();
    void secretsNeverReachTheLog();
    void valueStoredJustBeforeTheEndIsKept_data();
    void valueStoredJustBeforeTheEndIsKept();
    void endingWhileLoadingCallsNothingBack();
};

void TestAuthStorage::automaticUsesTheFileWithoutACredentialStore()
{
    // No session bus here (the first D-Bus use of this process reads this).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    // With no bus to reach, the Automatic backing settles on the file, as the next lines check.
    UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::Automatic);
    QVERIFY(!storage.usesCredentialStore());
    storage.store(QStringLiteral("auth-token"), "value");
    // The stored key is the "supabase.auth." prefix plus the caller's key.
    QCOMPARE(*defaults.data(QStringLiteral("supabase.auth.auth-token")), QByteArray("value"));
}

void TestAuthStorage::fileFallbackKeepsValuesUnderThePrefix()
{
    TempHome home;
    // Each storage reads TestDefaults::standard() after a reset, so the second one sees only what
    // the file kept.
    TestDefaults::reset();
    {
        UserDefaultsAuthStorage storage(TestDefaults::standard(), UserDefaultsAuthStorage::Backing::File);
        QVERIFY(!storage.usesCredentialStore());
        QVERIFY(!storage.retrieve(QStringLiteral("auth-token")));
        // An 11-byte value with an embedded NUL, then a shorter one: retrieve must give exactly
        // the last bytes, with nothing of the first left over.
        storage.store(QStringLiteral("auth-token"), QByteArray("first\0bytes", 11));
        storage.store(QStringLiteral("auth-token"), QByteArray("second"));
        QCOMPARE(*storage.retrieve(QStringLiteral("auth-token")), QByteArray("second"));
        QCOMPARE(
            *TestDefaults::standard().data(QStringLiteral("supabase.auth.auth-token")), QByteArray("second"));
    }
    // Kept across launches, in the private file.
    TestDefaults::reset();
    UserDefaultsAuthStorage again(TestDefaults::standard(), UserDefaultsAuthStorage::Backing::File);
    QCOMPARE(*again.retrieve(QStringLiteral("auth-token")), QByteArray("second"));
    // 0x0077 covers the group and other bits of QFileDevice::Permissions, so neither group nor
    // others may have any access to the file.
    QCOMPARE(QFile::permissions(UserDefaults::standardFilePath()) & 0x0077, QFileDevice::Permissions());
    again.remove(QStringLiteral("auth-token"));
    QVERIFY(!again.retrieve(QStringLiteral("auth-token")));
    again.remove(QStringLiteral("never-stored")); // no failure
    TestDefaults::reset();
}

void TestAuthStorage::valuesOfAnotherKindReadAsNothing()
{
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    // Written through setString, the entry is not the kind of value store() writes, so retrieve
    // must treat it as absent rather than convert it.
    defaults.setString(QStringLiteral("supabase.auth.auth-token"), QStringLiteral("text, not data"));
    UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::File);
    QVERIFY(!storage.retrieve(QStringLiteral("auth-token")));
}

void TestAuthStorage::removingEveryPrefixedKeyLeavesNoSession()
{
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    // A fixed clock, so expires_at, in seconds, lies one hour after the time the client sees;
    // Clock::reset at the end undoes it.
    Clock::setNow(QDateTime::currentDateTimeUtc());
    {
        UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::File);
        const QJsonObject session {
            {QStringLiteral("access_token"), QStringLiteral("a")},
            {QStringLiteral("refresh_token"), QStringLiteral("r")},
            {QStringLiteral("expires_at"), double(Clock::nowMSecsSinceEpoch() / 1000 + 3600)},
            {QStringLiteral("user"), QJsonObject {{QStringLiteral("id"), QStringLiteral("u")}}},
        };
        storage.store(BackendClient::kSessionKey, QJsonDocument(session).toJson());
        // Port 1 on the loopback is not served here, so the session can only come from storage.
        BackendClient client(
            BackendSettings {QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("k")}, &storage);
        QVERIFY(awaitValue(client.initialSession()).has_value());
    }
    // Removing the prefixed entry straight from UserDefaults, with no storage alive, must leave
    // the next client with no session.
    defaults.remove(QStringLiteral("supabase.auth.") + BackendClient::kSessionKey);
    UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::File);
    BackendClient client(
        BackendSettings {QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("k")}, &storage);
    QVERIFY(!awaitValue(client.initialSession()).has_value());
    Clock::reset();
}

void TestAuthStorage::secretsNeverReachTheLog()
{
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request &request) {
        if (request.path() == "/auth/v1/token") {
            const qint64 soon = QDateTime::currentSecsSinceEpoch() + 30; // expiring: refreshed at once
            return FakeHttpServer::Reply {200,
                QJsonDocument(
                    QJsonObject {
                        {QStringLiteral("access_token"), QStringLiteral("SECRET-ACCESS")},
                        {QStringLiteral("refresh_token"), QStringLiteral("SECRET-REFRESH")},
                        {QStringLiteral("expires_at"), double(soon)},
                        {QStringLiteral("user"), QJsonObject {{QStringLiteral("id"), QStringLiteral("u")}}},
                    })
                    .toJson()};
        }
        return FakeHttpServer::Reply {400, R"({"msg":"no"})"};
    });

    // Enables every level of the tessarwind categories, debug included, so the scan covers
    // everything they can log; the empty rules at the end restore the defaults.
    QLoggingCategory::setFilterRules(QStringLiteral("tessarwind.*=true"));
    g_log.clear();
    // previous is put back before the checks, so the messages of QVERIFY2, which quote lines, are
    // not captured themselves.
    const auto previous = qInstallMessageHandler(captureMessage);
    {
        UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::File);
        BackendClient client(BackendSettings {server.url(), QStringLiteral("k")}, &storage);
        const auto url = client.oauthSignInUrl(
            QStringLiteral("google"), QUrl(QStringLiteral("tessarwind://auth/callback")));
        Q_UNUSED(url);
        // oauthSignInUrl has just stored a code verifier; its value is secret too and is checked
        // against every line.
        const QByteArray verifier = *storage.retrieve(BackendClient::kCodeVerifierKey);
        QVERIFY(awaitValue(
            client.signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("SECRET-PASSWORD")))
                    .ok());
        QVERIFY(awaitValue(client.refreshSession()).ok());
        // The results are ignored: only what these calls log matters.
        awaitValue(
            client.sessionFromUrl(QUrl(QStringLiteral("tessarwind://auth/callback?code=SECRET-CODE"))));
        awaitValue(client.signOut());
        qInstallMessageHandler(previous);
        QVERIFY(!g_log.isEmpty()); // the categories did speak
        for (const QString &line : std::as_const(g_log)) {
            QVERIFY2(!line.contains(QLatin1String("SECRET")), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(verifier)), qPrintable(line));
        }
    }
    QLoggingCategory::setFilterRules(QString());
}

void TestAuthStorage::valueStoredJustBeforeTheEndIsKept_data()
{
    QTest::addColumn<bool>("holdWrites"); // an unlock prompt nobody answers

    QTest::addRow("the credential store takes it at the end") << false;
    QTest::addRow("the credential store never answers: the file keeps it") << true;
}

// A token refreshed just before quit: the next launch reads it, not the old one.
void TestAuthStorage::valueStoredJustBeforeTheEndIsKept()
{
    // Two rows. In the first, once the first storage ends, the credential store has "new" and the
    // file has nothing. In the second, with writes held, the credential store keeps "old" and the
    // file has "new".
    QFETCH(bool, holdWrites);
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    const QString key = QStringLiteral("session");
    const QString fullKey = UserDefaultsAuthStorage::kPrefix + key;
    auto credentials = std::make_shared<FakeCredentials>();
    // Seeded directly under the full key, as an earlier launch would have left it.
    credentials->values.insert(fullKey, "old");
    credentials->holdWrites = holdWrites;
    {
        UserDefaultsAuthStorage storage(
            defaults, std::make_unique<FakeCredentialBackend>(credentials), std::chrono::milliseconds(200));
        QVERIFY(storage.usesCredentialStore());
        QVERIFY(loaded(storage, {key}));
        QCOMPARE(storage.retrieve(key), std::optional<QByteArray>("old"));
        storage.store(key, "new");
        QCOMPARE(storage.retrieve(key), std::optional<QByteArray>("new"));
    }
    // The storage's destructor has run by this point, so these show where the last store ended up.
    QCOMPARE(credentials->value(fullKey), std::optional<QByteArray>(holdWrites ? "old" : "new"));
    QCOMPARE(defaults.data(fullKey), holdWrites ? std::optional<QByteArray>("new") : std::nullopt);

    // The next launch, the credential store answering again.
    credentials->holdWrites = false;
    UserDefaultsAuthStorage next(defaults, std::make_unique<FakeCredentialBackend>(credentials));
    QVERIFY(loaded(next, {key}));
    QCOMPARE(next.retrieve(key), std::optional<QByteArray>("new"));
    // The file's copy moves over, then leaves the file.
    QTRY_VERIFY(!defaults.contains(fullKey));
    QCOMPARE(credentials->value(fullKey), std::optional<QByteArray>("new"));
}

// The storage is destroyed while its reads for "a" and "b" are still queued on timers.
// processEvents gives any ready answers a chance to arrive, and done must still not have been
// called.
void TestAuthStorage::endingWhileLoadingCallsNothingBack()
{
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    auto credentials = std::make_shared<FakeCredentials>();
    credentials->values.insert(UserDefaultsAuthStorage::kPrefix + QStringLiteral("a"), "value");
    bool called = false;
    {
        UserDefaultsAuthStorage storage(defaults, std::make_unique<FakeCredentialBackend>(credentials));
        storage.load({QStringLiteral("a"), QStringLiteral("b")}, [&called] { called = true; });
    }
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

// Runs the tests under a QCoreApplication without a GUI; its event loop is what the timers of
// FakeCredentialBackend need.
QTEST_GUILESS_MAIN(TestAuthStorage)
#include "tst_authstorage.moc"
