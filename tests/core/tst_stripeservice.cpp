/*
 * Tests StripeService's payment-method set-up against a local FakeHttpServer, a FakeUrlOpener
 * standing in for the browser and a UrlRouter that delivers app callbacks. A call to
 * setupPaymentMethod posts JSON to the backend's stripe edge function and opens the returned URL.
 * It then waits until the router hands back a success or cancel address, or until it is cancelled
 * or times out. The result holds either a bool or a StripeError. init builds a fresh home, server,
 * router and browser for every test function and data row, so no handler, request log or
 * opened-URL list carries over.
 */
#include "platform/AuthSessionStore.h"
#include "platform/BackendClient.h"
#include "platform/UrlRouter.h"
#include "services/StripeService.h"
#include "services/SupabaseService.h"
#include "support/Await.h"
#include "support/FakeHttpServer.h"
#include "support/FakeUrlOpener.h"
#include "support/TempHome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace std::chrono_literals;

// Each slot builds its own SupabaseService and StripeService on top of the shared per-test
// fixtures, so services never outlive the router or browser they were given.
class TestStripeService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void setupOutcomes_data();
    void setupOutcomes();
    void requestCarriesMembersAndKeys();
    void signedInRequestCarriesTheHeldToken();
    void noAnswerIsATransportError();
    void waitEndsOnCancelAndTimeOut();
    void errorTexts();

private:
    std::unique_ptr<SupabaseService> makeBackend(
        const QUrl &url, std::unique_ptr<AuthSessionStore> store = {});

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<UrlRouter> m_router;
    // Held by value, unlike the other fixtures, and reset in init by assigning a
    // default-constructed opener.
    FakeUrlOpener m_browser;
};

// Sent as the apikey header, prefixed with "Bearer ", which requestCarriesMembersAndKeys checks
// byte for byte.
static const QString kKey = QStringLiteral("sb_publishable_TestKey");

// Without a store the backend gets an empty in-memory one and so starts signed out, which is why
// plain requests carry no authorization header.
std::unique_ptr<SupabaseService> TestStripeService::makeBackend(
    const QUrl &url, std::unique_ptr<AuthSessionStore> store)
{
    BackendSettings settings;
    settings.projectUrl = url;
    settings.publishableKey = kKey;
    if (!store)
        store = std::make_unique<MemoryAuthSessionStore>();
    return std::make_unique<SupabaseService>(settings, std::move(store));
}

void TestStripeService::init()
{
    m_home = std::make_unique<TempHome>();
    m_server = std::make_unique<FakeHttpServer>();
    // Assigning a fresh opener clears the accept flag, the handlers and the list of opened URLs
    // left by the previous row.
    m_browser = FakeUrlOpener();
    m_router = std::make_unique<UrlRouter>();
}

void TestStripeService::cleanup()
{
    m_server.reset();
    m_router.reset();
    m_home.reset();
}

// Every row replies with the given status and body. Rows whose outcome is "true" or "false" must
// succeed; all others must fail with exactly that description.
void TestStripeService::setupOutcomes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Where the page ends; "" = page not shown, "gave up" = shown, then reported unshown.
    QTest::addColumn<QString>("callback");
    QTest::addColumn<QString>("outcome"); // "true", "false" or the error's description

    // The URL the true and false rows expect to be the only one opened.
    const QByteArray page = R"({"url":"https://pay.example/setup/cs_1"})";
    // Expected whenever the body is not an object with string "url" and "error" members: HTML, an
    // array, or a member of another type. This holds even with status 500.
    const QString decoding
        = QStringLiteral("The data couldn't be read because it isn't in the correct format.");
    QTest::addRow("saved") << 200 << page << "tessarwind://stripe/setup-success"
                           << "true";
    // The success address still counts when a query string is added to it.
    QTest::addRow("saved, extra query") << 200 << page << "tessarwind://stripe/setup-success?session=cs_1"
                                        << "true";
    QTest::addRow("cancel address") << 200 << page << "tessarwind://stripe/setup-cancel"
                                    << "false";
    // Any address under the scheme other than the success one ends the set-up with false, not with
    // an error.
    QTest::addRow("scheme, other path") << 200 << page << "tessarwind://stripe/elsewhere"
                                        << "false";
    // An "error" member wins over a usable "url": the page is never opened, even though a success
    // callback is set.
    QTest::addRow("error and url") << 200
                                   << QByteArray(R"({"error":"Card declined","url":"https://pay.example/x"})")
                                   << "tessarwind://stripe/setup-success"
                                   << "Stripe error: Card declined";
    QTest::addRow("500 with error member") << 500 << QByteArray(R"({"error":"No customer"})") << ""
                                           << "Stripe error: No customer";
    QTest::addRow("500 with html") << 500 << QByteArray("<html>Internal error</html>") << "" << decoding;
    QTest::addRow("url of another type") << 200 << QByteArray(R"({"url":5})") << "" << decoding;
    QTest::addRow("error of another type") << 200 << QByteArray(R"({"error":{"m":1}})") << "" << decoding;
    QTest::addRow("array body") << 200 << QByteArray("[]") << "" << decoding;
    // A null, missing or unparseable URL (a space in the host) all give the same error, distinct
    // from the decoding one.
    QTest::addRow("null url") << 200 << QByteArray(R"({"url":null,"other":1})") << ""
                              << "No checkout URL returned from Stripe";
    QTest::addRow("no url") << 200 << QByteArray("{}") << ""
                            << "No checkout URL returned from Stripe";
    QTest::addRow("unreadable url") << 200 << QByteArray(R"({"url":"https://pay example/x"})") << ""
                                    << "No checkout URL returned from Stripe";
    QTest::addRow("page not shown") << 200 << page << ""
                                    << "The page could not be opened in a web browser.";
    // The browser accepts the URL and later reports failure. That failure's text becomes the
    // result.
    QTest::addRow("browser launcher gave up") << 200 << page << "gave up"
                                              << "No browser at hand";
}

void TestStripeService::setupOutcomes()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, callback);
    QFETCH(QString, outcome);

    // Captures the fetched row by reference, which is sound because the reply is needed only while
    // this function awaits the result.
    m_server->setHandler([&](const FakeHttpServer::Request &) {
        return FakeHttpServer::Reply {status, body};
    });
    // An empty callback makes the opener refuse, which the "page not shown" row expects.
    m_browser.accept = !callback.isEmpty();
    if (callback == u"gave up") {
        m_browser.laterFailure = QStringLiteral("No browser at hand");
    } else if (!callback.isEmpty()) {
        m_browser.onOpen = [&](const QUrl &) {
            // Routing is deferred to the next event-loop turn so the callback arrives after open
            // returns, as it would from a real browser. With the router as context, the timer is
            // dropped if the router goes first.
            QTimer::singleShot(0, m_router.get(), [&] { m_router->route(QUrl(callback)); });
        };
    }
    auto backend = makeBackend(m_server->url());
    StripeService stripe(*backend, *m_router, m_browser);

    const auto result = awaitValue(stripe.setupPaymentMethod("USER-1"));
    if (outcome == u"true" || outcome == u"false") {
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description()));
        QCOMPARE(result.value(), outcome == u"true");
        // Both the true and false outcomes require that the page from the reply was opened exactly
        // once.
        QCOMPARE(m_browser.opened, QList<QUrl> {QUrl("https://pay.example/setup/cs_1")});
    } else {
        QVERIFY(!result.ok());
        QCOMPARE(result.error().description(), outcome);
    }
}

void TestStripeService::requestCarriesMembersAndKeys()
{
    m_server->setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Reply {200, "{}"}; });
    auto backend = makeBackend(m_server->url());
    StripeService stripe(*backend, *m_router, m_browser);
    // The endpoint is the project URL with /functions/v1/stripe appended.
    QCOMPARE(stripe.edgeFunctionUrl(), QUrl(m_server->url().toString() + "/functions/v1/stripe"));

    // The "{}" reply makes this call fail; only the outgoing request is checked, so the result is
    // ignored.
    awaitValue(stripe.setupPaymentMethod("5A1B2C3D-0000-4000-8000-000000000001"));
    QCOMPARE(m_server->requests().size(), 1);
    const auto &request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/functions/v1/stripe"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(request.headers.value("apikey"), "Bearer " + kKey.toUtf8());
    QVERIFY(!request.headers.contains("authorization")); // signed out
    // The request body must hold exactly these four members, and the two return addresses are the
    // ones the router later matches.
    const QJsonObject expected {
        {"action", "create-setup-session"},
        {"user_id", "5A1B2C3D-0000-4000-8000-000000000001"},
        {"success_url", "tessarwind://stripe/setup-success"},
        {"cancel_url", "tessarwind://stripe/setup-cancel"},
    };
    QCOMPARE(QJsonDocument::fromJson(request.body).object(), expected);
}

void TestStripeService::signedInRequestCarriesTheHeldToken()
{
    // The session is stored under the client's key before the backend exists, so it is picked up
    // when the backend is built. Its expires_at is an hour ahead, and the test checks that
    // currentSession returns it.
    auto store = std::make_unique<MemoryAuthSessionStore>();
    const QJsonObject session {
        {"access_token", "held-access-token"},
        {"refresh_token", "refresh-1"},
        {"token_type", "bearer"},
        {"expires_in", 3600},
        {"expires_at", double(QDateTime::currentSecsSinceEpoch() + 3600)},
        {"user", QJsonObject {{"id", "5a1b2c3d-0000-4000-8000-000000000001"}, {"email", "a@example.com"}}},
    };
    store->store(BackendClient::kSessionKey, QJsonDocument(session).toJson());
    m_server->setHandler([](const FakeHttpServer::Request &) { return FakeHttpServer::Reply {200, "{}"}; });
    auto backend = makeBackend(m_server->url(), std::move(store));
    QVERIFY(backend->client().currentSession());
    StripeService stripe(*backend, *m_router, m_browser);
    // callEdgeFunction sends the given object as the whole body, with no members added.
    awaitValue(stripe.callEdgeFunction({{"action", "create-setup-session"}}));
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(
        m_server->requests().first().headers.value("authorization"), QByteArray("Bearer held-access-token"));
    QCOMPARE(QJsonDocument::fromJson(m_server->requests().first().body).object(),
        (QJsonObject {{"action", "create-setup-session"}}));
}

void TestStripeService::noAnswerIsATransportError()
{
    // Binding to port 0 gets a free port. Closing it at once leaves nothing listening, so the
    // connection fails with a Transport error before any page could be opened.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    auto backend = makeBackend(url);
    StripeService stripe(*backend, *m_router, m_browser);
    const auto result = awaitValue(stripe.setupPaymentMethod("USER-1"));
    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind(), StripeError::Kind::Transport);
    QVERIFY(!result.error().description().isEmpty());
    QVERIFY(m_browser.opened.isEmpty());
}

void TestStripeService::waitEndsOnCancelAndTimeOut()
{
    // The browser never routes back here, so only cancelPaymentSetup or the timeout can end each
    // wait.
    m_server->setHandler([](const FakeHttpServer::Request &) {
        return FakeHttpServer::Reply {200, R"({"url":"https://pay.example/setup"})"};
    });
    auto backend = makeBackend(m_server->url());
    StripeService stripe(*backend, *m_router, m_browser); // a browser that never comes back

    const auto cancelled = stripe.setupPaymentMethod("USER-1");
    // Waits until the page is open, so the cancel hits the waiting stage rather than the HTTP
    // request.
    QTRY_COMPARE(m_browser.opened.size(), 1);
    stripe.cancelPaymentSetup();
    const auto first = awaitValue(cancelled);
    QVERIFY(!first.ok());
    QCOMPARE(first.error().description(), WebAuthSession::describe(WebAuthSession::Error::Cancelled));

    // Shortened so the second set-up fails with TimedOut after about 100 ms.
    stripe.setWebAuthTimeout(100ms);
    const auto second = awaitValue(stripe.setupPaymentMethod("USER-1"));
    QVERIFY(!second.ok());
    QCOMPARE(second.error().description(), WebAuthSession::describe(WebAuthSession::Error::TimedOut));

    // A callback arriving after the end is still the set-up's, told as late;
    // the sign-in never sees it.
    QList<QUrl> elsewhere;
    // Collects any address no handler claims. Staying empty shows the set-up still owns its
    // callbacks after its wait has ended.
    m_router->setFallbackHandler([&](const QUrl &url) { elsewhere.append(url); });
    // The signal's bool is true for the success address and false for the cancel one, in routing
    // order.
    QSignalSpy late(&stripe, &StripeService::lateSetupFinished);
    m_router->route(QUrl("tessarwind://stripe/setup-success"));
    m_router->route(QUrl("tessarwind://stripe/setup-cancel"));
    QCOMPARE(late.size(), 2);
    QCOMPARE(late.at(0).at(0).toBool(), true);
    QCOMPARE(late.at(1).at(0).toBool(), false);
    QVERIFY(elsewhere.isEmpty());
}

void TestStripeService::errorTexts()
{
    // Edge-function errors are prefixed with "Stripe error: "; the other factories have fixed
    // texts.
    QCOMPARE(StripeError::edgeFunctionError("x").description(), QStringLiteral("Stripe error: x"));
    QCOMPARE(StripeError::noCheckoutUrlReturned().description(),
        QStringLiteral("No checkout URL returned from Stripe"));
    QCOMPARE(StripeError::noPaymentIntentReturned().description(),
        QStringLiteral("No payment intent ID returned"));
    QCOMPARE(StripeError::checkoutCancelled().description(), QStringLiteral("Checkout was cancelled"));
}

// Runs the suite without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestStripeService)
#include "tst_stripeservice.moc"
