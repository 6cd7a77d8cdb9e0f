#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/UserDefaultsAuthStorage.h"
#include "support/Await.h"
#include "support/FakeHttpServer.h"
#include "support/TempHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTest>

namespace {

QStringList g_log;

void captureMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    g_log.append(QString::fromLatin1(context.category ? context.category : "") + QLatin1Char(' ') + message);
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
};

void TestAuthStorage::automaticUsesTheFileWithoutACredentialStore()
{
    // No session bus here (the first D-Bus use of this process reads this).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::Automatic);
    QVERIFY(!storage.usesCredentialStore());
    storage.store(QStringLiteral("auth-token"), "value");
    QCOMPARE(*defaults.data(QStringLiteral("supabase.auth.auth-token")), QByteArray("value"));
}

void TestAuthStorage::fileFallbackKeepsValuesUnderThePrefix()
{
    TempHome home;
    UserDefaults::resetStandard();
    {
        UserDefaultsAuthStorage storage(UserDefaults::standard(), UserDefaultsAuthStorage::Backing::File);
        QVERIFY(!storage.usesCredentialStore());
        QVERIFY(!storage.retrieve(QStringLiteral("auth-token")));
        storage.store(QStringLiteral("auth-token"), QByteArray("first\0bytes", 11));
        storage.store(QStringLiteral("auth-token"), QByteArray("second"));
        QCOMPARE(*storage.retrieve(QStringLiteral("auth-token")), QByteArray("second"));
        QCOMPARE(
            *UserDefaults::standard().data(QStringLiteral("supabase.auth.auth-token")), QByteArray("second"));
    }
    // Kept across launches, in the private file.
    UserDefaults::resetStandard();
    UserDefaultsAuthStorage again(UserDefaults::standard(), UserDefaultsAuthStorage::Backing::File);
    QCOMPARE(*again.retrieve(QStringLiteral("auth-token")), QByteArray("second"));
    QCOMPARE(QFile::permissions(UserDefaults::standardFilePath()) & 0x0077, QFileDevice::Permissions());
    again.remove(QStringLiteral("auth-token"));
    QVERIFY(!again.retrieve(QStringLiteral("auth-token")));
    again.remove(QStringLiteral("never-stored")); // no failure
    UserDefaults::resetStandard();
}

void TestAuthStorage::valuesOfAnotherKindReadAsNothing()
{
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
    defaults.setString(QStringLiteral("supabase.auth.auth-token"), QStringLiteral("text, not data"));
    UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::File);
    QVERIFY(!storage.retrieve(QStringLiteral("auth-token")));
}

void TestAuthStorage::removingEveryPrefixedKeyLeavesNoSession()
{
    TempHome home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.sqlite")));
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
        BackendClient client(
            BackendSettings {QUrl(QStringLiteral("http://127.0.0.1:1")), QStringLiteral("k")}, &storage);
        QVERIFY(awaitValue(client.initialSession()).has_value());
    }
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

    QLoggingCategory::setFilterRules(QStringLiteral("tessarwind.*=true"));
    g_log.clear();
    const auto previous = qInstallMessageHandler(captureMessage);
    {
        UserDefaultsAuthStorage storage(defaults, UserDefaultsAuthStorage::Backing::File);
        BackendClient client(BackendSettings {server.url(), QStringLiteral("k")}, &storage);
        const auto url = client.oauthSignInUrl(
            QStringLiteral("google"), QUrl(QStringLiteral("tessarwind://auth/callback")));
        Q_UNUSED(url);
        const QByteArray verifier = *storage.retrieve(BackendClient::kCodeVerifierKey);
        QVERIFY(awaitValue(
            client.signInWithPassword(QStringLiteral("a@example.com"), QStringLiteral("SECRET-PASSWORD")))
                    .ok());
        QVERIFY(awaitValue(client.refreshSession()).ok());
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

QTEST_GUILESS_MAIN(TestAuthStorage)
#include "tst_authstorage.moc"
