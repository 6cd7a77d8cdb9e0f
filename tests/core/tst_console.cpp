/*
 * Each data row pairs a failure, built from the platform classes against a fake HTTP server or a
 * fake URL opener, with the exact line that failure must print. The test starts capturing standard
 * output before it runs the failure, then looks for that line among the captured lines. A check
 * that fails inside the failure ends the row before the console is searched.
 */
#include "platform/AuthSessionStore.h"
#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "platform/UrlRouter.h"
#include "platform/WebAuthSession.h"
#include "support/Await.h"
#include "support/FakeHttpServer.h"
#include "support/FakeUrlOpener.h"
#include "support/StdoutCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using Failure = std::function<void()>;
// Declaring the std::function type as a metatype lets it be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(Failure)

namespace {

// expiresAt is in seconds since the epoch, so refusedRefresh passes the clock's milliseconds
// divided by 1000, plus 3600 for an hour ahead.
QByteArray sessionJson(qint64 expiresAt)
{
    return QJsonDocument(
        QJsonObject {
            {QStringLiteral("access_token"), QStringLiteral("a")},
            {QStringLiteral("refresh_token"), QStringLiteral("r")},
            {QStringLiteral("expires_at"), double(expiresAt)},
            {QStringLiteral("user"), QJsonObject {{QStringLiteral("id"), QStringLiteral("u")}}},
        })
        .toJson();
}

void unreadableStoredSession()
{
    FakeHttpServer server;
    MemoryAuthSessionStore store;
    // The stored text is not a JSON session, so initialSession gives no session, and the expected
    // line says it was dropped.
    store.store(BackendClient::kSessionKey, "{not a session");
    BackendClient client(BackendSettings {server.url(), QStringLiteral("k")}, &store);
    QVERIFY(!awaitValue(client.initialSession()).has_value());
}

void refusedRefresh()
{
    FakeHttpServer server;
    server.setHandler([](const FakeHttpServer::Request &) {
        // Every request gets a 400 reply; its "msg" text, "Token gone", is what the expected line
        // ends with.
        return FakeHttpServer::Reply {400, R"({"error_code":"refresh_token_not_found","msg":"Token gone"})"};
    });
    MemoryAuthSessionStore store;
    // An expiry an hour ahead lets the stored session load first, so the refused refresh is the
    // only failure.
    store.store(BackendClient::kSessionKey, sessionJson(Clock::nowMSecsSinceEpoch() / 1000 + 3600));
    BackendClient client(BackendSettings {server.url(), QStringLiteral("k")}, &store);
    QVERIFY(awaitValue(client.initialSession()).has_value());
    QVERIFY(!awaitValue(client.refreshSession()).ok());
}

void pageNotShown(bool refusedAtOnce)
{
    UrlRouter router;
    FakeUrlOpener browser;
    // The two rows expect different lines: when refusedAtOnce is set the opener refuses and the
    // line carries the session's own message, and otherwise it accepts and the laterFailure text
    // is what the line reports.
    browser.accept = !refusedAtOnce;
    browser.laterFailure = QStringLiteral("No browser at hand");
    WebAuthSession session(
        QUrl(QStringLiteral("https://pay.example/setup")), QStringLiteral("tessarwind"), browser, router);
    QSignalSpy finished(&session, &WebAuthSession::finished);
    session.start();
    // Waiting for the single finished signal makes sure the failure line was written before the
    // capture is read.
    QTRY_COMPARE(finished.count(), 1);
}

} // namespace

// Failures a user would otherwise never hear of reach the console under the
// default logging rules.
class TestConsole : public QObject
{
    Q_OBJECT

private slots:
    void failureReachesTheConsole_data();
    void failureReachesTheConsole();
};

void TestConsole::failureReachesTheConsole_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("line");

    QTest::addRow("unreadable stored session")
        << Failure(unreadableStoredSession)
        << QStringLiteral("BackendClient: the stored session is unreadable; dropped it");
    QTest::addRow("refused refresh")
        << Failure(refusedRefresh)
        << QStringLiteral("BackendClient: the session could not be refreshed and is over: Token gone");
    QTest::addRow("browser gave up") << Failure([] {
        pageNotShown(false);
    }) << QStringLiteral("WebAuthSession: the page could not be shown: No browser at hand");
    QTest::addRow("no browser started")
        << Failure([] { pageNotShown(true); })
        << QStringLiteral(
               "WebAuthSession: the page could not be shown: The page could not be opened in a web browser.");
}

void TestConsole::failureReachesTheConsole()
{
    QFETCH(Failure, failure);
    QFETCH(QString, line);

    StdoutCapture console;
    // The capture is already running here, so whatever the failure prints is collected.
    failure();
    // A failed QVERIFY inside the callable only returns from the callable, so the flag is checked
    // here to stop the row rather than add a second, misleading failure.
    if (QTest::currentTestFailed())
        return;
    // The whole captured text becomes the failure message, showing what was printed instead.
    QVERIFY2(console.lines().contains(line), qPrintable(console.text()));
}

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
