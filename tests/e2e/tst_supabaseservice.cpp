// The backend service and its client against the running stand-in backend.

#include "model/Id.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseService.h"
#include "services/UserDefaultsAuthStorage.h"
#include "support/Await.h"
#include "support/BackendStandin.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {

// Every account these tests create gets this one password, so a later password sign-in for the
// same address uses it too.
const QString kPassword = QStringLiteral("correct horse battery 1");

using Event = BackendClient::AuthEvent;

// Reads the first argument of each recorded emission as an AuthEvent, in the order the events were
// emitted. A whole sequence can then be checked in one comparison, such as against {SignedIn}.
QList<Event> eventsOf(const QSignalSpy &spy)
{
    QList<Event> events;
    for (const auto &arguments : spy)
        events.append(arguments.at(0).value<Event>());
    return events;
}

// Sorts the keys so that they compare equal to a list written in alphabetical order, whatever
// order keys() returns them in.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// The rows of a table that belong to the user, compared case-insensitively.
QJsonArray rowsOf(const QJsonArray &rows, const QString &userId)
{
    // The comparison ignores letter case because ids reported by the client are upper case
    // (passwordSignIn checks this), while stored rows may hold the same id in another case.
    QJsonArray mine;
    for (const QJsonValue &row : rows) {
        if (row.toObject().value(QLatin1String("user_id")).toString().compare(userId, Qt::CaseInsensitive)
            == 0)
            mine.append(row);
    }
    return mine;
}

// Matches method and path exactly. Each log entry keeps its query string under a separate "query"
// key, which callers read afterwards.
QJsonArray requestsTo(const QJsonArray &log, const QString &method, const QString &path)
{
    QJsonArray matching;
    for (const QJsonValue &entry : log) {
        const QJsonObject e = entry.toObject();
        if (e.value(QLatin1String("method")).toString() == method
            && e.value(QLatin1String("path")).toString() == path)
            matching.append(e);
    }
    return matching;
}

// Gives QVERIFY2 a readable failure message: "ok" on success, otherwise the error's own
// description.
template <typename T> QString describe(const Result<T, SupabaseServiceError> &result)
{
    return result.ok() ? QStringLiteral("ok") : result.error().description();
}

// This overload does the same for client-level results, whose error type is BackendError rather
// than SupabaseServiceError.
template <typename T> QString describe(const Result<T, BackendError> &result)
{
    return result.ok() ? QStringLiteral("ok") : result.error().description();
}

// The stand-in's test-only routes as this test uses them.
class Standin final
{
public:
    // The process is started at once, and m_url is set only if it started, so isRunning() reports
    // whether the start succeeded.
    explicit Standin(const QStringList &options)
        : m_process(std::make_unique<BackendStandin>(options))
    {
        if (m_process->start())
            m_url = QUrl(m_process->baseUrl());
    }

    // A default-constructed QUrl is invalid, so this stays false until start() succeeds.
    bool isRunning() const { return m_url.isValid(); }
    // This stays valid after stop(), so clients built later still point at the now silent address.
    QUrl url() const { return m_url; }
    // The backend goes away (its address stays known, unanswered).
    void stop() { m_process.reset(); }

    // The account is created directly through the backend's test route rather than the sign-up
    // endpoint. The returned JSON carries the new "id", and the metadata later appears as the
    // profile's name and avatar.
    QJsonObject createUser(const QString &email, const QString &password, bool confirmed = true,
        const QJsonObject &metadata = {})
    {
        return m_process
            ->service("POST", QStringLiteral("users"),
                QJsonObject {{QStringLiteral("email"), email}, {QStringLiteral("password"), password},
                    {QStringLiteral("confirmed"), confirmed}, {QStringLiteral("user_metadata"), metadata}})
            .json()
            .toObject();
    }
    // Lets a sign-up made under --confirm-signups sign in. Before this call, password sign-in
    // fails with "Email not confirmed".
    void confirm(const QString &email)
    {
        m_process->service("POST", QStringLiteral("confirm"), QJsonObject {{QStringLiteral("email"), email}});
    }
    // A status of 300 or above only logs a warning, and the parsed body is still returned. The
    // test carries on, so a later comparison shows what went wrong.
    QJsonArray seed(const QString &table, const QJsonArray &rows)
    {
        // The table name becomes part of the route, so one helper can seed any table.
        const auto result = m_process->service("POST", QStringLiteral("rows/") + table, rows);
        if (result.status >= 300)
            qWarning(
                "seeding %s failed with %d: %s", qPrintable(table), result.status, result.body.constData());
        return result.json().toArray();
    }
    // Returns every row of the table, for all users. Callers narrow the result down with rowsOf.
    QJsonArray rows(const QString &table)
    {
        return m_process->service("GET", QStringLiteral("rows/") + table).json().toArray();
    }
    // The backend wraps its log under a "requests" key. Each entry carries method, path, query,
    // headers, body, status and caller, as the tests read them.
    QJsonArray requests()
    {
        return m_process->service("GET", QStringLiteral("requests"))
            .json()
            .toObject()
            .value(QLatin1String("requests"))
            .toArray();
    }
    // Clears the log so that the counts that follow cover only the requests made after this call.
    void clearRequests() { m_process->service("DELETE", QStringLiteral("requests")); }
    // Moves only the backend's own clock; Clock::setNow in the app does not affect it. It is used
    // to pass time limits the backend enforces.
    void shiftClock(qint64 seconds)
    {
        m_process->service("POST", QStringLiteral("clock"), QJsonObject {{"offset_seconds", seconds}});
    }
    // Queues a canned answer for a method and path. "times" limits how many requests it catches,
    // and, as the tests use it, a status of 0 lets one request through unchanged.
    void addFault(const QJsonObject &fault) { m_process->service("POST", QStringLiteral("faults"), fault); }
    // Returns the payment intents the backend holds, with their id and status, for checking the
    // payment function calls.
    QJsonObject payments() { return m_process->service("GET", QStringLiteral("payments")).json().toObject(); }
    // Gives the user a saved payment method so that getPaymentMethod has a card to report. The
    // returned object's "id" is the method's id.
    QJsonObject attachCard(const QString &userId)
    {
        return m_process
            ->service(
                "POST", QStringLiteral("payment-methods"), QJsonObject {{QStringLiteral("user_id"), userId}})
            .json()
            .toObject();
    }

private:
    // The Standin owns the backend process. Resetting this pointer, as stop() does, ends the
    // backend.
    std::unique_ptr<BackendStandin> m_process;
    // Set once in the constructor and never cleared, so it outlives stop().
    QUrl m_url;
};

} // namespace

// Each test gets a fresh home directory, defaults store, backend and service from init().
// cleanup() tears them down in reverse order.
class TestSupabaseServiceE2E : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function, so no state carries over between tests.
    void init();
    // Runs after every test function, success or failure.
    void cleanup();

    // accounts
    void signUp_data();
    void signUp();
    void passwordSignIn();
    void googleSignInThroughTheConsentPage_data();
    void googleSignInThroughTheConsentPage();
    void concurrentCallersShareOneRefresh();
    void signOutEndsTheBackendSession();
    void signOutOfflineStillForgetsTheSession();

    // user_profiles, platform_credits, blocklists
    void firstProfileLoadCreatesProfileAndCredits();
    void profileBalanceComesFromPlatformCredits_data();
    void profileBalanceComesFromPlatformCredits();
    void trialCreditsAreWrittenAsAnAbsoluteBalance();
    void trialCreditsChangeOnlyFromTheBalanceRead();
    void blocklistNamesMatchOnlyThemselves();

    // stakes, session_history
    void createStakeLeavesOutAnAbsentPaymentIntent_data();
    void createStakeLeavesOutAnAbsentPaymentIntent();
    void createStakeNeedsASessionAndARowBack();
    void stakeFetchesFilterAndOrder();
    void stakeAmountAndStatusUpdates();
    void historyRoundTrip();
    void historyFetchReadsOptionalColumnsLeniently();
    void historyDeletesStopAtTheFirstFailure();

    void usersReachOnlyTheirOwnRows();
    void paymentActionsAgainstTheFunction();

private:
    // Builds a service on the current backend address and on the shared m_defaults. Services built
    // one after another see the same stored session, as a relaunch would.
    std::unique_ptr<SupabaseService> newService();
    // Replaces both the backend and the service. Tests that restart with options must attach their
    // signal spies only after calling this.
    void startStandin(const QStringList &options = {});
    // Creates a confirmed account and signs it in; answers with the user id.
    QString signIn(const QString &email, const QJsonObject &metadata = {});

    // Temporary directory holding the defaults file, removed last in cleanup.
    std::unique_ptr<TempHome> m_home;
    // The tests read it directly to see what the auth storage wrote, such as the
    // "supabase.auth.auth-token" key.
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<Standin> m_standin;
    // Rebuilt by startStandin and by tests that simulate the next launch.
    std::unique_ptr<SupabaseService> m_service;
};

void TestSupabaseServiceE2E::init()
{
    // Undoes any Clock::setNow left by an earlier test before anything reads the time.
    Clock::reset();
    m_home = std::make_unique<TempHome>();
    // The defaults live in a file inside the temporary home, so they survive a rebuilt service
    // within one test.
    m_defaults = std::make_unique<UserDefaults>(m_home->filePath(QStringLiteral("defaults.sqlite")));
    // Called without options, so the backend starts signed-up users as confirmed unless a test
    // restarts it.
    startStandin();
}

void TestSupabaseServiceE2E::cleanup()
{
    // The service goes first: its auth storage holds a reference to *m_defaults, which must
    // outlive it. The home directory goes last, because the defaults file lives inside it.
    m_service.reset();
    m_standin.reset();
    m_defaults.reset();
    m_home.reset();
    Clock::reset();
}

void TestSupabaseServiceE2E::startStandin(const QStringList &options)
{
    // The old service is dropped before the old backend is, so no service is left pointing at a
    // backend being torn down.
    m_service.reset();
    m_standin = std::make_unique<Standin>(options);
    // If the backend failed to start, this returns from the helper before a service is built for a
    // dead address.
    QVERIFY(m_standin->isRunning());
    m_service = newService();
    // Waits until the client has finished reading its stored session, so that first read does not
    // overlap the test's own calls.
    QVERIFY(awaitReady(m_service->client().initialSession()));
}

std::unique_ptr<SupabaseService> TestSupabaseServiceE2E::newService()
{
    // Uses the default publishable key. The session is persisted through a file-backed
    // UserDefaultsAuthStorage on m_defaults.
    return std::make_unique<SupabaseService>(
        BackendSettings {m_standin->url(), QString::fromLatin1(BackendSettings::kDefaultPublishableKey)},
        std::make_unique<UserDefaultsAuthStorage>(*m_defaults, UserDefaultsAuthStorage::Backing::File));
}

QString TestSupabaseServiceE2E::signIn(const QString &email, const QJsonObject &metadata)
{
    // The account is created already confirmed. The returned JSON is not needed, because the id
    // comes from the sign-in result.
    m_standin->createUser(email, kPassword, true, metadata);
    const auto session = awaitValue(m_service->client().signInWithPassword(email, kPassword));
    // An empty id means the sign-in failed. Callers check for this with
    // QVERIFY(!userId.isEmpty()).
    if (!session)
        return QString();
    return session.value().user.id;
}

// --- accounts ---

void TestSupabaseServiceE2E::signUp_data()
{
    // true makes the backend require e-mail confirmation before a new account can sign in.
    QTest::addColumn<bool>("confirmationRequired");
    QTest::addRow("signed in at once") << false;
    QTest::addRow("e-mail confirmation required") << true;
}

void TestSupabaseServiceE2E::signUp()
{
    QFETCH(bool, confirmationRequired);
    // The restart replaces m_service, so the spy below must be created after it.
    if (confirmationRequired)
        startStandin({QStringLiteral("--confirm-signups")});
    // Counts auth events from the sign-up onward only.
    QSignalSpy events(&m_service->client(), &BackendClient::authStateChanged);

    const QString email = QStringLiteral("new.user@example.com");
    const auto result = awaitValue(m_service->signUp(email, kPassword));
    QVERIFY2(result.ok(), qPrintable(describe(result)));
    QCOMPARE(result.value().user.email, email);
    // The id must be in the uuid layout of 8-4-4-4-12 hex digits, and in upper case only.
    QVERIFY(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(result.value().user.id)
            .hasMatch());
    // The caller can tell "signed in" from "check your e-mail".
    QCOMPARE(result.value().session.has_value(), !confirmationRequired);
    // Without confirmation the client holds a session. With confirmation required it holds none
    // until sign-in.
    QCOMPARE(m_service->client().currentSession().has_value(), !confirmationRequired);
    // The session is persisted only when one was issued.
    QCOMPARE(m_defaults->contains(QStringLiteral("supabase.auth.auth-token")), !confirmationRequired);
    // A sign-up that needs confirmation emits no event at all.
    QCOMPARE(eventsOf(events), confirmationRequired ? QList<Event>() : QList<Event> {Event::SignedIn});

    // Only the address and the password go out: no user data, redirect or captcha.
    const QJsonArray signups
        = requestsTo(m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/auth/v1/signup"));
    // Exactly one sign-up request was sent.
    QCOMPARE(signups.size(), 1);
    // The body's keys are exactly email and password.
    QCOMPARE(keysOf(signups.first().toObject().value(QLatin1String("body")).toObject()),
        (QStringList {QStringLiteral("email"), QStringLiteral("password")}));

    if (confirmationRequired) {
        // The sign-in before confirmation is refused with the backend's own message.
        const auto early = awaitValue(m_service->client().signInWithPassword(email, kPassword));
        QVERIFY(!early.ok());
        QCOMPARE(early.error().description(), QStringLiteral("Email not confirmed"));
        // After confirmation the same credentials sign in.
        m_standin->confirm(email);
        QVERIFY(awaitValue(m_service->client().signInWithPassword(email, kPassword)).ok());
    } else {
        // In the immediate branch, signing up again with the same address fails.
        const auto again = awaitValue(m_service->signUp(email, kPassword));
        QVERIFY(!again.ok());
        // The failure is classed as a Backend error, and its description carries the backend's
        // "already registered" text.
        QCOMPARE(again.error().kind(), SupabaseServiceError::Kind::Backend);
        QVERIFY2(again.error().description().contains(QLatin1String("already registered")),
            qPrintable(again.error().description()));
    }
}

void TestSupabaseServiceE2E::passwordSignIn()
{
    const QString email = QStringLiteral("ada@example.com");
    m_standin->createUser(email, kPassword);
    // The spy starts before the failed attempt, so it can show that the failed attempt emitted
    // nothing.
    QSignalSpy events(&m_service->client(), &BackendClient::authStateChanged);

    // A wrong password must yield both the message and the machine-readable code, and leave the
    // client without a session.
    const auto wrong
        = awaitValue(m_service->client().signInWithPassword(email, QStringLiteral("wrong password")));
    QVERIFY(!wrong.ok());
    QCOMPARE(wrong.error().description(), QStringLiteral("Invalid login credentials"));
    QCOMPARE(wrong.error().code(), QStringLiteral("invalid_credentials"));
    QVERIFY(!m_service->client().currentSession());

    const auto right = awaitValue(m_service->client().signInWithPassword(email, kPassword));
    QVERIFY2(right.ok(), qPrintable(describe(right)));
    QCOMPARE(right.value().user.email, email);
    // The id comes back in upper case.
    QCOMPARE(right.value().user.id, right.value().user.id.toUpper());
    // The wrong-password attempt and the fetchUser call add no events; only the one successful
    // sign-in shows.
    QCOMPARE(eventsOf(events), QList<Event> {Event::SignedIn});
    // fetchUser asks the backend with the new session and gets back the same user id.
    const auto fetched = awaitValue(m_service->client().fetchUser());
    QVERIFY(fetched.ok());
    QCOMPARE(fetched.value().id, right.value().user.id);

    // The next launch finds the session in the store.
    m_service.reset();
    // Built on the same defaults file, so it finds the session the previous service stored.
    auto next = newService();
    QSignalSpy nextEvents(&next->client(), &BackendClient::authStateChanged);
    // Waits for this service to read the stored session, as it would at launch.
    const auto initial = awaitValue(next->client().initialSession());
    QVERIFY(initial);
    QCOMPARE(initial->user.id, right.value().user.id);
    // A restored session is reported as InitialSession, not as a new SignedIn.
    QCOMPARE(eventsOf(nextEvents), QList<Event> {Event::InitialSession});
}

void TestSupabaseServiceE2E::googleSignInThroughTheConsentPage_data()
{
    QTest::addColumn<QString>("link");
    // Each row's name is the id of the link the fake browser follows on the consent page.
    QTest::addRow("continue") << "continue";
    QTest::addRow("cancel") << "cancel";
}

void TestSupabaseServiceE2E::googleSignInThroughTheConsentPage()
{
    QFETCH(QString, link);
    // The browser and authorizeUrl live on this stack frame. The opener captures them by
    // reference, so they must outlive the awaitValue below.
    QNetworkAccessManager browser;
    QUrl authorizeUrl;
    // Stands in for the user's browser: fetch the page, follow its link, and
    // deliver the address the page finally sent the browser to.
    m_service->setWebAuthOpener([&, link](const QUrl &page, const QString &scheme) {
        // Keeps the address the service opened so that its query can be checked afterwards.
        authorizeUrl = page;
        Promise<Result<QUrl, BackendError>> promise;
        // The first request fetches the consent page's HTML.
        QNetworkReply *pageReply = browser.get(QNetworkRequest(page));
        QObject::connect(
            pageReply, &QNetworkReply::finished, [&browser, page, pageReply, promise, scheme, link] {
                // The reply is read in this handler and freed once control returns to the event
                // loop.
                pageReply->deleteLater();
                const QString html = QString::fromUtf8(pageReply->readAll());
                // Finds the anchor whose id is the chosen link and captures its href. For example,
                // id="cancel" picks the cancel link.
                const auto match
                    = QRegularExpression(QStringLiteral("id=\"%1\" href=\"([^\"]+)\"").arg(link)).match(html);
                // A page without that link ends the flow as a cancellation.
                if (!match.hasMatch()) {
                    promise.resolve(
                        BackendError(BackendError::Kind::Cancelled, QStringLiteral("no link on the page")));
                    return;
                }
                QString href = match.captured(1);
                // The href was read from HTML, so "&amp;" must become "&" before it is used as a
                // URL.
                href.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
                // A relative href is resolved against the page address.
                QNetworkRequest follow(page.resolved(QUrl(href)));
                // Manual redirects keep the Location header readable instead of following it to
                // the app's callback scheme.
                follow.setAttribute(
                    QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
                QNetworkReply *redirect = browser.get(follow);
                QObject::connect(redirect, &QNetworkReply::finished, [redirect, promise, scheme] {
                    redirect->deleteLater();
                    // The page's final answer names the address the browser would go to next.
                    const QUrl target(QString::fromUtf8(redirect->rawHeader("Location")));
                    // Only an address in the scheme the service asked for counts as a callback.
                    // Anything else reads as a cancellation.
                    if (target.scheme() != scheme)
                        promise.resolve(
                            BackendError(BackendError::Kind::Cancelled, QStringLiteral("no callback")));
                    else
                        promise.resolve(target);
                });
            });
        // Returns the future right away; it resolves once both requests have finished.
        return promise.future();
    });
    QSignalSpy events(&m_service->client(), &BackendClient::authStateChanged);

    // The service calls the opener set above, then finishes the sign-in with whatever address the
    // opener delivers.
    const auto result = awaitValue(m_service->signInWithGoogle());
    // The checks on this query run for both outcomes.
    const QUrlQuery authorize(authorizeUrl);
    QCOMPARE(authorize.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    // Compared fully decoded, so how the callback address was escaped does not matter.
    QCOMPARE(authorize.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
        QStringLiteral("tessarwind://auth/callback"));
    // The authorize request announces an s256 code challenge.
    QCOMPARE(authorize.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    // The verifier is gone either way.
    QVERIFY(!m_defaults->contains(QStringLiteral("supabase.auth.auth-token-code-verifier")));

    // Cancelling gives an error with this description, no session and no events.
    if (link == QLatin1String("cancel")) {
        QVERIFY(!result.ok());
        QCOMPARE(result.error().description(), QStringLiteral("The user cancelled the sign-in"));
        QVERIFY(!m_service->client().currentSession());
        QCOMPARE(events.size(), 0);
        return;
    }
    QVERIFY2(result.ok(), qPrintable(describe(result)));
    QCOMPARE(eventsOf(events), QList<Event> {Event::SignedIn});
    // The signed-in user's address comes from the provider account on the backend.
    const auto user = m_service->client().currentUser();
    QVERIFY(user);
    QCOMPARE(user->email, QStringLiteral("google.user@example.com"));
    // The first token request is the code exchange, with grant_type=pkce in its query.
    QCOMPARE(requestsTo(m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/auth/v1/token"))
                 .first()
                 .toObject()
                 .value(QLatin1String("query"))
                 .toString(),
        QStringLiteral("grant_type=pkce"));

    // The first profile load takes its display name and avatar from the provider's user metadata.
    const auto profile = awaitValue(m_service->fetchOrCreateUserProfile(user->id));
    QVERIFY2(profile.ok(), qPrintable(describe(profile)));
    QCOMPARE(profile.value().displayName, std::optional<QString>(QStringLiteral("Google User")));
    QVERIFY(profile.value().avatarURL.has_value());
}

void TestSupabaseServiceE2E::concurrentCallersShareOneRefresh()
{
    // Signs in first, because the test needs a stored session whose access token can be made to
    // expire.
    const QString userId = signIn(QStringLiteral("sleepy@example.com"));
    QVERIFY(!userId.isEmpty());
    // Keeps the stored session bytes from before the refresh, so the old refresh token can be sent
    // again later.
    const QByteArray before = *m_defaults->data(QStringLiteral("supabase.auth.auth-token"));
    // With a card on file, getPaymentMethod returns a value only if the function saw this user.
    m_standin->attachCard(userId);
    // From here on, the log shows only what the concurrent calls send.
    m_standin->clearRequests();

    // The computer slept for two hours: the access token has expired.
    Clock::setNow(QDateTime::currentDateTimeUtc().addSecs(2 * 3600));
    // All five calls start before any is awaited, so each one needs a valid session while the
    // token is expired.
    SupabaseService &service = *m_service;
    auto a = service.client().validSession();
    auto b = service.fetchBlocklists(userId);
    auto c = service.fetchActiveStakes(userId);
    auto d = service.getPaymentMethod();
    auto e = service.client().validSession();
    // Each result is awaited again inside the message. This is only evaluated when the check
    // fails.
    QVERIFY2(awaitValue(a).ok(), qPrintable(describe(awaitValue(a))));
    QVERIFY2(awaitValue(b).ok(), qPrintable(describe(awaitValue(b))));
    QVERIFY2(awaitValue(c).ok(), qPrintable(describe(awaitValue(c))));
    QVERIFY2(awaitValue(d).ok(), qPrintable(describe(awaitValue(d))));
    QVERIFY(awaitValue(d).value().has_value()); // the payment function saw the user
    QVERIFY(awaitValue(e).ok());
    // Both bare session requests got the same refreshed access token.
    QCOMPARE(awaitValue(a).value().accessToken, awaitValue(e).value().accessToken);

    const QJsonArray log = m_standin->requests();
    // One refresh served all five callers.
    QCOMPARE(requestsTo(log, QStringLiteral("POST"), QStringLiteral("/auth/v1/token")).size(), 1);
    // Every other request in the log is attributed to this user, compared case-insensitively. None
    // was sent with a stale token.
    for (const QJsonValue &entry : log) {
        const QString caller = entry.toObject().value(QLatin1String("caller")).toString();
        if (entry.toObject().value(QLatin1String("path")).toString() != QLatin1String("/auth/v1/token"))
            QCOMPARE(caller.toLower(), (QStringLiteral("user:") + userId).toLower());
    }

    // The refresh token it replaced is spent: sending it again (what a
    // second, parallel refresh would have done) is refused once the
    // backend's reuse interval is over.
    m_standin->shiftClock(60);
    // An in-memory store seeded with the old session bytes.
    MemoryAuthSessionStore staleStore;
    staleStore.store(BackendClient::kSessionKey, before);
    // A second client built on the same settings but the old session. Its refresh is what a
    // parallel refresh would have sent.
    BackendClient stale(m_service->client().settings(), &staleStore);
    const auto reused = awaitValue(stale.refreshSession());
    QVERIFY(!reused.ok());
    // The backend rejects the spent token with this code.
    QCOMPARE(reused.error().code(), QStringLiteral("refresh_token_already_used"));
}

void TestSupabaseServiceE2E::signOutEndsTheBackendSession()
{
    QVERIFY(!signIn(QStringLiteral("leaving@example.com")).isEmpty());
    // Keeps the session bytes so the logged-out session's refresh token can be tried again
    // afterwards.
    const QByteArray stored = *m_defaults->data(QStringLiteral("supabase.auth.auth-token"));
    QSignalSpy events(&m_service->client(), &BackendClient::authStateChanged);

    // A sign-out with the backend reachable succeeds, emits one SignedOut and removes the stored
    // key.
    const auto result = awaitValue(m_service->client().signOut());
    QVERIFY2(result.ok(), qPrintable(describe(result)));
    QCOMPARE(eventsOf(events), QList<Event> {Event::SignedOut});
    QVERIFY(!m_defaults->contains(QStringLiteral("supabase.auth.auth-token")));
    const QJsonArray logouts
        = requestsTo(m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/auth/v1/logout"));
    QCOMPARE(logouts.size(), 1);
    // The logout uses scope=global.
    QCOMPARE(
        logouts.first().toObject().value(QLatin1String("query")).toString(), QStringLiteral("scope=global"));

    // Its refresh token died with it.
    MemoryAuthSessionStore oldStore;
    // The old session is placed in a separate client's store.
    oldStore.store(BackendClient::kSessionKey, stored);
    BackendClient old(m_service->client().settings(), &oldStore);
    // The refresh fails, because the backend ended that session.
    QVERIFY(!awaitValue(old.refreshSession()).ok());
}

void TestSupabaseServiceE2E::signOutOfflineStillForgetsTheSession()
{
    QVERIFY(!signIn(QStringLiteral("offline@example.com")).isEmpty());
    QSignalSpy events(&m_service->client(), &BackendClient::authStateChanged);
    // The backend is gone but its address stays, so the sign-out request cannot be sent.
    m_standin->stop();

    // The call reports NotSent, yet the local session is still forgotten and SignedOut is still
    // emitted.
    const auto result = awaitValue(m_service->client().signOut());
    QVERIFY(!result.ok());
    QCOMPARE(result.error().kind(), BackendError::Kind::NotSent);
    QCOMPARE(eventsOf(events), QList<Event> {Event::SignedOut});
    QVERIFY(!m_service->client().currentSession());
    QVERIFY(!m_defaults->contains(QStringLiteral("supabase.auth.auth-token")));

    // The next launch does not sign the user back in.
    m_service.reset();
    // A fresh service on the same defaults finds no stored session.
    auto next = newService();
    QVERIFY(!awaitValue(next->client().initialSession()).has_value());
}

// --- user_profiles, platform_credits, blocklists ---

void TestSupabaseServiceE2E::firstProfileLoadCreatesProfileAndCredits()
{
    // full_name and avatar_url in the user metadata become the profile's displayName and
    // avatarURL.
    const QString userId = signIn(QStringLiteral("grace@example.com"),
        QJsonObject {{QStringLiteral("full_name"), QStringLiteral("Grace Hopper")},
            {QStringLiteral("avatar_url"), QStringLiteral("https://example.com/g.png")}});
    QVERIFY(!userId.isEmpty());
    // A fixed clock lets the created time be compared exactly with Clock::now().
    Clock::setNow(QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC));

    // The first load creates the rows and the second reads them back. Both must give the same
    // values.
    for (int load = 0; load < 2; ++load) {
        const auto profile = awaitValue(m_service->fetchOrCreateUserProfile(userId));
        QVERIFY2(profile.ok(), qPrintable(describe(profile)));
        QCOMPARE(profile.value().id, userId);
        QCOMPARE(profile.value().email, QStringLiteral("grace@example.com"));
        QCOMPARE(profile.value().displayName, std::optional<QString>(QStringLiteral("Grace Hopper")));
        QCOMPARE(
            profile.value().avatarURL, std::optional<QString>(QStringLiteral("https://example.com/g.png")));
        // A new profile starts with 500 trial cents.
        QCOMPARE(profile.value().trialCreditsCents, 500);
        QCOMPARE(profile.value().createdAt, Clock::now());
    }
    // One row each, however often the profile loads.
    const QJsonArray profiles = rowsOf(m_standin->rows(QStringLiteral("user_profiles")), userId);
    // The second load did not insert a second row.
    QCOMPARE(profiles.size(), 1);
    QCOMPARE(profiles.first().toObject().value(QLatin1String("trial_credits_cents")).toInt(), 500);
    const QJsonArray credits = rowsOf(m_standin->rows(QStringLiteral("platform_credits")), userId);
    QCOMPARE(credits.size(), 1);
    // The credits row is created for the "mac" platform with the same 500.
    QCOMPARE(credits.first().toObject().value(QLatin1String("platform")).toString(), QStringLiteral("mac"));
    QCOMPARE(credits.first().toObject().value(QLatin1String("trial_credits_cents")).toInt(), 500);
    // The inserts ask for nothing back.
    for (const QString &table : {QStringLiteral("user_profiles"), QStringLiteral("platform_credits")}) {
        // Exactly one insert per table was sent over both loads.
        const QJsonArray inserts
            = requestsTo(m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/rest/v1/") + table);
        QCOMPARE(inserts.size(), 1);
        // Each insert asks the backend to return nothing, with prefer: return=minimal.
        QCOMPARE(inserts.first()
                     .toObject()
                     .value(QLatin1String("headers"))
                     .toObject()
                     .value(QLatin1String("prefer"))
                     .toString(),
            QStringLiteral("return=minimal"));
    }
}

void TestSupabaseServiceE2E::profileBalanceComesFromPlatformCredits_data()
{
    // Balances of the "mac" rows to seed, in order.
    QTest::addColumn<QList<int>>("macBalances");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QJsonValue>("fullName");
    // The balance comes from platform_credits even when it differs from the profile's own 500.
    QTest::addRow("credits over the profile's 500")
        << QList<int> {750} << 750 << QJsonValue(QStringLiteral("Ada"));
    // With rows of 600 and 900, the first one, 600, is the balance.
    QTest::addRow("two rows: the first one counts")
        << QList<int> {600, 900} << 600 << QJsonValue(QStringLiteral("Ada"));
    // A full_name of 42 is not a string, so the profile has no display name.
    QTest::addRow("a name that is a number is no name") << QList<int> {250} << 250 << QJsonValue(42);
}

void TestSupabaseServiceE2E::profileBalanceComesFromPlatformCredits()
{
    QFETCH(QList<int>, macBalances);
    QFETCH(int, expected);
    QFETCH(QJsonValue, fullName);
    const QString userId
        = signIn(QStringLiteral("ada@example.com"), QJsonObject {{QStringLiteral("full_name"), fullName}});
    QVERIFY(!userId.isEmpty());
    // The profile already exists with 500, so this load must read it rather than create it.
    m_standin->seed(QStringLiteral("user_profiles"),
        QJsonArray {
            QJsonObject {{QStringLiteral("user_id"), userId}, {QStringLiteral("trial_credits_cents"), 500}}});
    // An "ios" row of 5 is seeded first. The balance must ignore other platforms.
    QJsonArray credits {QJsonObject {{QStringLiteral("user_id"), userId},
        {QStringLiteral("platform"), QStringLiteral("ios")}, {QStringLiteral("trial_credits_cents"), 5}}};
    for (int balance : macBalances)
        credits.append(QJsonObject {{QStringLiteral("user_id"), userId},
            {QStringLiteral("platform"), QStringLiteral("mac")},
            {QStringLiteral("trial_credits_cents"), balance}});
    m_standin->seed(QStringLiteral("platform_credits"), credits);

    // Loads the profile over the seeded rows.
    const auto profile = awaitValue(m_service->fetchOrCreateUserProfile(userId));
    QVERIFY2(profile.ok(), qPrintable(describe(profile)));
    QCOMPARE(profile.value().trialCreditsCents, expected);
    // A display name is present only when full_name is a string.
    QCOMPARE(profile.value().displayName.has_value(), fullName.isString());
    // Nothing was added: the count equals the seeded rows, including the "ios" one. For example,
    // {600, 900} gives 3.
    QCOMPARE(
        rowsOf(m_standin->rows(QStringLiteral("platform_credits")), userId).size(), macBalances.size() + 1);
}

void TestSupabaseServiceE2E::trialCreditsAreWrittenAsAnAbsoluteBalance()
{
    const QString userId = signIn(QStringLiteral("credits@example.com"));
    QVERIFY(!userId.isEmpty());
    // No row yet: success, and still no row.
    QVERIFY(awaitValue(m_service->updateTrialCredits(userId, 300, SupabaseService::kPlatform)).ok());
    QCOMPARE(rowsOf(m_standin->rows(QStringLiteral("platform_credits")), userId).size(), 0);

    // This call creates the row at 500.
    QCOMPARE(
        awaitValue(m_service->fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)).value(), 500);
    // Writes 275 as the new balance.
    QVERIFY(awaitValue(m_service->updateTrialCredits(userId, 275, SupabaseService::kPlatform)).ok());
    QCOMPARE(
        awaitValue(m_service->fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)).value(), 275);
    const QJsonArray updates = requestsTo(
        m_standin->requests(), QStringLiteral("PATCH"), QStringLiteral("/rest/v1/platform_credits"));
    // The body carries only the absolute balance, not a change to apply.
    QCOMPARE(updates.last().toObject().value(QLatin1String("body")).toObject(),
        (QJsonObject {{QStringLiteral("trial_credits_cents"), 275}}));
    // The update is limited to this user's "mac" row.
    QCOMPARE(updates.last().toObject().value(QLatin1String("query")).toString(),
        QStringLiteral("user_id=eq.%1&platform=eq.mac").arg(userId));
}

// A change is written only while the balance it was computed from is still
// there, and says whether it was: the row comes back only when it matched.
void TestSupabaseServiceE2E::trialCreditsChangeOnlyFromTheBalanceRead()
{
    const QString userId = signIn(QStringLiteral("cas@example.com"));
    QVERIFY(!userId.isEmpty());
    // The balance starts at 500.
    QCOMPARE(
        awaitValue(m_service->fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)).value(), 500);

    // The caller expects 400, but the row holds 500. The call succeeds with false and writes
    // nothing.
    const auto stale
        = awaitValue(m_service->compareAndSetTrialCredits(userId, 400, 100, SupabaseService::kPlatform));
    QVERIFY2(stale.ok(), qPrintable(describe(stale)));
    QVERIFY(!stale.value());
    // The balance is still 500 after the refused change.
    QCOMPARE(
        awaitValue(m_service->fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)).value(), 500);

    // The caller expects 500, which matches, so 200 is written and the call reports true.
    const auto fresh
        = awaitValue(m_service->compareAndSetTrialCredits(userId, 500, 200, SupabaseService::kPlatform));
    QVERIFY2(fresh.ok(), qPrintable(describe(fresh)));
    QVERIFY(fresh.value());
    QCOMPARE(
        awaitValue(m_service->fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)).value(), 200);

    const QJsonArray updates = requestsTo(
        m_standin->requests(), QStringLiteral("PATCH"), QStringLiteral("/rest/v1/platform_credits"));
    // The query both conditions on the old balance (trial_credits_cents=eq.500) and selects the
    // column back. A returned row is how a match shows.
    QCOMPARE(updates.last().toObject().value(QLatin1String("query")).toString(),
        QStringLiteral("select=trial_credits_cents&user_id=eq.%1&platform=eq.mac&trial_credits_cents=eq.500")
            .arg(userId));
    // The matching update answered 200, with the row in the body.
    QCOMPARE(updates.last().toObject().value(QLatin1String("status")).toInt(), 200);
}

void TestSupabaseServiceE2E::blocklistNamesMatchOnlyThemselves()
{
    // Signs in the user whose blocklists the test writes.
    const QString userId = signIn(QStringLiteral("lists@example.com"));
    QVERIFY(!userId.isEmpty());
    // Names are free text: each must only ever reach its own row.
    const QStringList names {QStringLiteral("a&b"), QStringLiteral("a"), QStringLiteral("x,y"),
        QStringLiteral("x"), QStringLiteral("c=eq.d"), QStringLiteral("c"), QStringLiteral("50% off+"),
        QStringLiteral("Social Media"), QStringLiteral("(in)")};
    // Each name's site is its lower-case letters plus ".com". For example, "Social Media" gives
    // "socialmedia.com", "50% off+" gives "off.com" and "a&b" gives "ab.com".
    Blocklists expected;
    for (const QString &name : names) {
        const QStringList sites {
            name.toLower().remove(QRegularExpression(QStringLiteral("[^a-z]"))) + QStringLiteral(".com")};
        // Each name is upserted once, so each gets its own row.
        QVERIFY(awaitValue(m_service->upsertBlocklist(userId, name, sites)).ok());
        expected.insert(name, sites);
    }
    auto fetched = awaitValue(m_service->fetchBlocklists(userId));
    QVERIFY2(fetched.ok(), qPrintable(describe(fetched)));
    // The fetch returns exactly the written map. No name containing "&", ",", "=eq.", "%", "+" or
    // brackets spilled into another row.
    QCOMPARE(fetched.value(), expected);

    // The same name again replaces the sites of its row only.
    QVERIFY(
        awaitValue(m_service->upsertBlocklist(userId, QStringLiteral("x,y"), {QStringLiteral("new.example")}))
            .ok());
    // Only the "x,y" entry takes the new sites; "x" keeps its own.
    expected[QStringLiteral("x,y")] = QStringList {QStringLiteral("new.example")};
    // Deletes the names most likely to be mistaken for query syntax.
    for (const QString &gone : {QStringLiteral("a&b"), QStringLiteral("c=eq.d"), QStringLiteral("50% off+"),
             QStringLiteral("(in)")}) {
        QVERIFY(awaitValue(m_service->deleteBlocklist(userId, gone)).ok());
        expected.remove(gone);
    }
    // Deleting a name that does not exist still succeeds.
    QVERIFY(awaitValue(m_service->deleteBlocklist(userId, QStringLiteral("never there"))).ok());
    fetched = awaitValue(m_service->fetchBlocklists(userId));
    QCOMPARE(fetched.value(), expected);
    // The stored row count matches the expected map, so no stray rows were left.
    QCOMPARE(rowsOf(m_standin->rows(QStringLiteral("blocklists")), userId).size(), expected.size());

    const QJsonObject upsert
        = requestsTo(m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/rest/v1/blocklists"))
              .first()
              .toObject();
    // The first upsert resolves conflicts on user_id and name, with the comma sent encoded as %2C.
    QCOMPARE(upsert.value(QLatin1String("query")).toString(), QStringLiteral("on_conflict=user_id%2Cname"));
    // Conflicting rows are merged rather than rejected.
    QVERIFY(upsert.value(QLatin1String("headers"))
                .toObject()
                .value(QLatin1String("prefer"))
                .toString()
                .contains(QLatin1String("resolution=merge-duplicates")));

    // A row whose sites are null reads as an empty list.
    m_standin->seed(QStringLiteral("blocklists"),
        QJsonArray {QJsonObject {{QStringLiteral("user_id"), userId},
            {QStringLiteral("name"), QStringLiteral("Empty")}, {QStringLiteral("sites"), QJsonValue::Null}}});
    fetched = awaitValue(m_service->fetchBlocklists(userId));
    // The default "missing" would show if the key were absent. An empty list proves a row with
    // null sites was read as present and empty.
    QCOMPARE(fetched.value().value(QStringLiteral("Empty"), {QStringLiteral("missing")}), QStringList());
}

// --- stakes, session_history ---

void TestSupabaseServiceE2E::createStakeLeavesOutAnAbsentPaymentIntent_data()
{
    // An empty string in the data means the stake has no payment intent.
    QTest::addColumn<QString>("paymentIntentId"); // empty: none
    QTest::addColumn<int>("amount");
    QTest::addColumn<bool>("trial");
    QTest::addRow("real money") << "pi_123" << 1500 << false;
    QTest::addRow("trial credits") << "" << 500 << true;
}

void TestSupabaseServiceE2E::createStakeLeavesOutAnAbsentPaymentIntent()
{
    QFETCH(QString, paymentIntentId);
    QFETCH(int, amount);
    QFETCH(bool, trial);
    const QString userId = signIn(QStringLiteral("stake@example.com"));
    QVERIFY(!userId.isEmpty());
    // Turns the empty string from the data table into nullopt.
    const std::optional<QString> intent
        = paymentIntentId.isEmpty() ? std::nullopt : std::optional(paymentIntentId);

    // The row's id is chosen before it is sent, in the form the database
    // gives uuids.
    const QString stakeId = SupabaseService::newStakeRowId();
    // The new id is in lower case.
    QCOMPARE(stakeId, stakeId.toLower());
    // The id is sent with the row and returned as the result.
    const auto created = awaitValue(m_service->createStake(stakeId, userId, intent, amount, trial));
    QVERIFY2(created.ok(), qPrintable(describe(created)));
    QCOMPARE(created.value(), stakeId);
    // Sent again, the same id meets its row: a unique violation.
    const auto again = awaitValue(m_service->createStake(stakeId, userId, intent, amount, trial));
    QVERIFY(!again.ok());
    QVERIFY(again.error().isUniqueViolation());

    // The body must match exactly. It has no payment_intent_id key at all when there is no intent,
    // rather than a null.
    QJsonObject expectedBody {{QStringLiteral("id"), stakeId}, {QStringLiteral("user_id"), userId},
        {QStringLiteral("amount_cents"), amount}, {QStringLiteral("status"), QStringLiteral("authorized")},
        {QStringLiteral("is_trial"), trial}, {QStringLiteral("platform"), QStringLiteral("mac")}};
    if (intent)
        expectedBody.insert(QStringLiteral("payment_intent_id"), *intent);
    const QJsonObject insert
        = requestsTo(m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/rest/v1/stakes"))
              .first()
              .toObject();
    // Compares the body of the first stake insert.
    QCOMPARE(insert.value(QLatin1String("body")).toObject(), expectedBody);
    // The insert asks for the id back with select=id.
    QCOMPARE(insert.value(QLatin1String("query")).toString(), QStringLiteral("select=id"));

    const QJsonArray rows = rowsOf(m_standin->rows(QStringLiteral("stakes")), userId);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value(QLatin1String("id")).toString(), created.value());
    // The stored column is null exactly when no intent was sent.
    QCOMPARE(row.value(QLatin1String("payment_intent_id")).isNull(), !intent.has_value());

    // Reads the new stake back through the active-stakes fetch.
    const auto active = awaitValue(m_service->fetchActiveStakes(userId));
    QVERIFY2(active.ok(), qPrintable(describe(active)));
    QCOMPARE(active.value().size(), 1);
    const Stake &stake = active.value().first();
    QCOMPARE(stake.id, created.value());
    QCOMPARE(stake.paymentIntentId, intent);
    QCOMPARE(stake.amountCents, amount);
    QCOMPARE(stake.isTrial, trial);
    // A new stake starts as Authorized.
    QCOMPARE(stake.status, StakeStatus(StakeStatus::Authorized));
    // The created time comes from the backend, within a minute of now.
    QVERIFY(qAbs(stake.createdAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

void TestSupabaseServiceE2E::createStakeNeedsASessionAndARowBack()
{
    // Signed out: fails before anything is written.
    const auto signedOut = awaitValue(m_service->createStake(
        QStringLiteral("0B6F4A44-2F6E-4D5A-9A43-5E0C2A7D9C11"), std::nullopt, 500, true));
    // With no session, the call fails with this message and sends no insert.
    QVERIFY(!signedOut.ok());
    QCOMPARE(signedOut.error().description(), QStringLiteral("Auth session missing!"));
    QCOMPARE(
        requestsTo(m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/rest/v1/stakes")).size(),
        0);

    // Signs in so that the following createStake has a session.
    const QString userId = signIn(QStringLiteral("norow@example.com"));
    QVERIFY(!userId.isEmpty());
    // The next stake insert is answered with 201 and an empty array.
    m_standin->addFault(QJsonObject {{QStringLiteral("method"), QStringLiteral("POST")},
        {QStringLiteral("path"), QStringLiteral("/rest/v1/stakes")}, {QStringLiteral("status"), 201},
        {QStringLiteral("body"), QJsonArray()}});
    // This overload takes no row id.
    const auto empty = awaitValue(m_service->createStake(userId, QStringLiteral("pi_1"), 500, false));
    QVERIFY(!empty.ok());
    // An empty answer to the insert is NoDataReturned, not a success.
    QCOMPARE(empty.error().kind(), SupabaseServiceError::Kind::NoDataReturned);
    QCOMPARE(empty.error().description(), QStringLiteral("No data returned from Supabase"));
}

void TestSupabaseServiceE2E::stakeFetchesFilterAndOrder()
{
    const QString userId = signIn(QStringLiteral("orders@example.com"));
    // A second user whose stake must never appear in this user's fetches.
    const QString otherId = m_standin->createUser(QStringLiteral("other@example.com"), kPassword)
                                .value(QLatin1String("id"))
                                .toString();
    QVERIFY(!userId.isEmpty() && !otherId.isEmpty());
    // Every seeded stake has 100 cents and is not a trial. The owner defaults to the signed-in
    // user.
    auto row = [&](const QString &id, const QString &status, const QString &platform,
                   const QJsonValue &createdAt, const QString &owner = QString()) {
        return QJsonObject {{QStringLiteral("id"), id},
            {QStringLiteral("user_id"), owner.isEmpty() ? userId : owner},
            {QStringLiteral("amount_cents"), 100}, {QStringLiteral("status"), status},
            {QStringLiteral("is_trial"), false}, {QStringLiteral("platform"), platform},
            {QStringLiteral("created_at"), createdAt}};
    };
    const QString s1 = newId(), s2 = newId(), s3 = newId(), s4 = newId(), s5 = newId(), s6 = newId(),
                  s7 = newId(), s8 = newId();
    // s1, s2 and s3 are active "mac" stakes (s3 with no time), s4 is "ios", s5 to s7 are resolved
    // and s8 belongs to the other user.
    m_standin->seed(QStringLiteral("stakes"),
        QJsonArray {row(s1, "authorized", "mac", "2025-01-01T10:00:00Z"),
            row(s2, "authorized", "mac", "2025-03-01T10:00:00Z"),
            row(s3, "authorized", "mac", QJsonValue::Null),
            row(s4, "authorized", "ios", "2025-02-01T10:00:00Z"),
            row(s5, "returned", "ios", "2025-02-15T10:00:00Z"),
            row(s6, "forfeited", "mac", "2025-01-15T10:00:00Z"),
            row(s7, "mislaid", "mac", "2025-01-20T10:00:00Z"),
            row(s8, "authorized", "mac", "2025-04-01T10:00:00Z", otherId)});
    // The fetched ids are put in upper case before they are compared with the newId values.
    auto ids = [](const QList<Stake> &stakes) {
        QStringList list;
        for (const Stake &stake : stakes)
            list.append(stake.id.toUpper());
        return list;
    };

    QStringList printed;
    // Starts as an error value and is overwritten inside the block below.
    Result<QList<Stake>, SupabaseServiceError> active = SupabaseServiceError::noDataReturned();
    {
        // The capture covers only the fetch, and its lines are read before it goes out of scope.
        StdoutCapture console;
        active = awaitValue(m_service->fetchActiveStakes(userId));
        printed = console.lines();
    }
    QVERIFY2(active.ok(), qPrintable(describe(active)));
    // Newest first, rows without a creation time last; other platforms and users left out.
    QCOMPARE(ids(active.value()), (QStringList {s2, s1, s3}));
    // A row with a null created_at gets the current time.
    QVERIFY(qAbs(active.value().last().createdAt.secsTo(Clock::now())) < 60);
    // The null created_at prints exactly one warning line.
    QCOMPARE(printed,
        QStringList {QStringLiteral("SupabaseService: WARNING - Failed to parse stake created_at: nil")});
    // The newest stake keeps the time it was seeded with.
    QCOMPARE(active.value().first().createdAt, QDateTime(QDate(2025, 3, 1), QTime(10, 0), Qt::UTC));

    const auto resolved = awaitValue(m_service->fetchResolvedStakes(userId));
    QVERIFY2(resolved.ok(), qPrintable(describe(resolved)));
    // Every platform; a status of no known kind reads as authorized.
    QCOMPARE(ids(resolved.value()), (QStringList {s5, s7, s6}));
    QCOMPARE(resolved.value().at(0).status, StakeStatus(StakeStatus::Returned));
    // The unknown status "mislaid" reads as Authorized.
    QCOMPARE(resolved.value().at(1).status, StakeStatus(StakeStatus::Authorized));
    QCOMPARE(resolved.value().at(2).status, StakeStatus(StakeStatus::Forfeited));

    const QJsonArray reads
        = requestsTo(m_standin->requests(), QStringLiteral("GET"), QStringLiteral("/rest/v1/stakes"));
    // The active fetch filters on user, status and platform, newest first with nulls last.
    QCOMPARE(reads.at(0).toObject().value(QLatin1String("query")).toString(),
        QStringLiteral(
            "select=%2A&user_id=eq.%1&status=eq.authorized&platform=eq.mac&order=created_at.desc.nullslast")
            .arg(userId));
    // The resolved fetch uses neq.authorized and no platform filter.
    QCOMPARE(reads.at(1).toObject().value(QLatin1String("query")).toString(),
        QStringLiteral("select=%2A&user_id=eq.%1&status=neq.authorized&order=created_at.desc.nullslast")
            .arg(userId));
}

void TestSupabaseServiceE2E::stakeAmountAndStatusUpdates()
{
    const QString userId = signIn(QStringLiteral("amounts@example.com"));
    QVERIFY(!userId.isEmpty());
    // Creates a 1000-cent stake with intent "pi_1", which the updates below change.
    const auto created = awaitValue(m_service->createStake(userId, QStringLiteral("pi_1"), 1000, false));
    QVERIFY(created.ok());
    const QString id = created.value();
    // Reads the user's single stored stake row on each call.
    auto stored
        = [&] { return rowsOf(m_standin->rows(QStringLiteral("stakes")), userId).first().toObject(); };

    // Changes the amount and the payment intent together.
    QVERIFY(awaitValue(m_service->updateStakeAmount(id, userId, 2500, QStringLiteral("pi_2"))).ok());
    QCOMPARE(stored().value(QLatin1String("amount_cents")).toInt(), 2500);
    QCOMPARE(stored().value(QLatin1String("payment_intent_id")).toString(), QStringLiteral("pi_2"));

    // Without a payment intent (a trial stake) only the amount changes.
    QVERIFY(awaitValue(m_service->updateStakeAmount(id, userId, 3000, std::nullopt)).ok());
    // The new amount is stored.
    QCOMPARE(stored().value(QLatin1String("amount_cents")).toInt(), 3000);
    // Without an intent, the update leaves the stored "pi_2" in place.
    QCOMPARE(stored().value(QLatin1String("payment_intent_id")).toString(), QStringLiteral("pi_2"));
    const QJsonArray patches
        = requestsTo(m_standin->requests(), QStringLiteral("PATCH"), QStringLiteral("/rest/v1/stakes"));
    // The trial update's body has only amount_cents.
    QCOMPARE(patches.last().toObject().value(QLatin1String("body")).toObject(),
        (QJsonObject {{QStringLiteral("amount_cents"), 3000}}));
    // The update is limited to this stake id and this user.
    QCOMPARE(patches.last().toObject().value(QLatin1String("query")).toString(),
        QStringLiteral("id=eq.%1&user_id=eq.%2").arg(id, userId));

    // A conditional status write names the hold it saw: a stale one matches
    // nothing; the current one writes the status and the resolved_at given.
    const QString stamp = QStringLiteral("2026-03-01T14:05:09.417Z");
    // "pi_1" is no longer the stake's intent, so nothing matches. The call succeeds with an empty
    // result.
    const auto stale = awaitValue(m_service->updateStakeStatusIf(
        id, userId, 3000, QStringLiteral("pi_1"), StakeStatus::Removed, stamp));
    QVERIFY(stale.ok() && !stale.value());
    // The stale write left the status unchanged.
    QCOMPARE(stored().value(QLatin1String("status")).toString(), QStringLiteral("authorized"));
    // The failed conditional write put the intent it was given into its filter.
    QVERIFY(requestsTo(m_standin->requests(), QStringLiteral("PATCH"), QStringLiteral("/rest/v1/stakes"))
                .last()
                .toObject()
                .value(QLatin1String("query"))
                .toString()
                .contains(QStringLiteral("payment_intent_id=eq.pi_1")));
    // With the current intent "pi_2" the row matches, and the updated stake comes back.
    const auto current = awaitValue(m_service->updateStakeStatusIf(
        id, userId, 3000, QStringLiteral("pi_2"), StakeStatus::Removed, stamp));
    QVERIFY(current.ok() && current.value());
    // The returned resolvedAt is the given stamp, parsed.
    QCOMPARE(current.value()->resolvedAt, SupabaseService::parseDate(stamp));
    // The plain status update also sets its own resolved_at.
    QVERIFY(awaitValue(m_service->updateStakeStatus(id, userId, QStringLiteral("returned"))).ok());
    QCOMPARE(stored().value(QLatin1String("status")).toString(), QStringLiteral("returned"));
    const auto resolvedAt
        = SupabaseService::parseDate(stored().value(QLatin1String("resolved_at")).toString());
    QVERIFY(resolvedAt);
    // That resolved_at is within a minute of now.
    QVERIFY(qAbs(resolvedAt->secsTo(QDateTime::currentDateTimeUtc())) < 60);
    const QJsonObject statusBody
        = requestsTo(m_standin->requests(), QStringLiteral("PATCH"), QStringLiteral("/rest/v1/stakes"))
              .last()
              .toObject()
              .value(QLatin1String("body"))
              .toObject();
    // The body holds only status and resolved_at.
    QCOMPARE(keysOf(statusBody), (QStringList {QStringLiteral("resolved_at"), QStringLiteral("status")}));
    // resolved_at is sent to the second, in UTC with a Z, without fractions.
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"))
                .match(statusBody.value(QLatin1String("resolved_at")).toString())
                .hasMatch());

    // The returned stake now counts as resolved and carries its resolved time.
    const auto resolved = awaitValue(m_service->fetchResolvedStakes(userId));
    QCOMPARE(resolved.value().size(), 1);
    QCOMPARE(resolved.value().first().status, StakeStatus(StakeStatus::Returned));
    QVERIFY(resolved.value().first().resolvedAt.has_value());
}

void TestSupabaseServiceE2E::historyRoundTrip()
{
    const QString userId = signIn(QStringLiteral("history@example.com"));
    QVERIFY(!userId.isEmpty());
    SessionHistoryRecord record;
    record.id = newId();
    record.userId = userId;
    record.sessionType = QStringLiteral("focus");
    record.startedAt = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC); // not what is sent
    record.durationMinutes = 25;
    record.status = QStringLiteral("active");
    record.blocklists = {QStringLiteral("Work"), QStringLiteral("a&b")};
    record.stakeAmountCents = 500;
    record.stakeIsTrial = true;

    // The insert returns the record's own id.
    const auto inserted = awaitValue(m_service->insertSessionHistory(record, userId));
    QVERIFY2(inserted.ok(), qPrintable(describe(inserted)));
    QCOMPARE(inserted.value(), std::optional<QString>(record.id));
    const QJsonObject body = requestsTo(
        m_standin->requests(), QStringLiteral("POST"), QStringLiteral("/rest/v1/session_history"))
                                 .first()
                                 .toObject()
                                 .value(QLatin1String("body"))
                                 .toObject();
    // No end time is sent; the trial flag is.
    QCOMPARE(keysOf(body),
        (QStringList {"blocklists", "duration_minutes", "id", "session_type", "stake_amount_cents",
            "stake_is_trial", "started_at", "status", "user_id"}));
    // The trial flag is sent as a JSON boolean.
    QCOMPARE(body.value(QLatin1String("stake_is_trial")), QJsonValue(true));
    QCOMPARE(body.value(QLatin1String("status")).toString(), QStringLiteral("active"));

    // Active rows are left out.
    QCOMPARE(awaitValue(m_service->fetchSessionHistory(userId)).value().size(), 0);

    // Completing the session makes the row appear in history fetches.
    QVERIFY(awaitValue(m_service->updateSessionHistory(record.id, userId, QStringLiteral("completed"))).ok());
    const auto fetched = awaitValue(m_service->fetchSessionHistory(userId));
    QVERIFY2(fetched.ok(), qPrintable(describe(fetched)));
    QCOMPARE(fetched.value().size(), 1);
    const SessionHistoryRecord &back = fetched.value().first();
    QCOMPARE(back.id, record.id);
    // The stored user id may differ in case, so it is compared in upper case.
    QCOMPARE(back.userId.toUpper(), userId);
    QCOMPARE(back.sessionType, record.sessionType);
    QCOMPARE(back.durationMinutes, 25);
    QCOMPARE(back.status, QStringLiteral("completed"));
    QCOMPARE(back.blocklists, record.blocklists);
    QCOMPARE(back.stakeAmountCents, 500);
    QCOMPARE(back.stakeIsTrial, true);
    // The start time came from the service at insert, not from the record's 2020 value.
    QVERIFY(qAbs(back.startedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    // Completing the session recorded an end time.
    QVERIFY(back.endedAt.has_value());
}

void TestSupabaseServiceE2E::historyFetchReadsOptionalColumnsLeniently()
{
    const QString userId = signIn(QStringLiteral("lenient@example.com"));
    QVERIFY(!userId.isEmpty());
    // Rows as a backend might send them, unreadable times included.
    const QJsonArray rows {
        QJsonObject {{"id", "H1"}, {"user_id", userId}, {"session_type", "pomodoro"},
            {"started_at", "2025-03-01 14:05:09.123456+0000"}, {"ended_at", "not a time"},
            {"duration_minutes", 50}, {"status", "completed"}, {"blocklists", QJsonValue::Null},
            {"stake_amount_cents", QJsonValue::Null}, {"stake_is_trial", QJsonValue::Null}},
        QJsonObject {{"id", "H2"}, {"user_id", userId}, {"session_type", "focus"}, {"started_at", "garbled"},
            {"duration_minutes", 25}, {"status", "quit_early"}},
    };
    // Only the next history read returns these rows.
    m_standin->addFault(QJsonObject {{"method", "GET"}, {"path", "/rest/v1/session_history"}, {"status", 200},
        {"body", rows}, {"times", 1}});
    QStringList printed;
    // Starts as an error and is replaced by the fetch inside the block.
    Result<QList<SessionHistoryRecord>, SupabaseServiceError> fetched
        = SupabaseServiceError::noDataReturned();
    {
        StdoutCapture console;
        fetched = awaitValue(m_service->fetchSessionHistory(userId));
        printed = console.lines();
    }
    QVERIFY2(fetched.ok(), qPrintable(describe(fetched)));
    QCOMPARE(fetched.value().size(), 2);
    const SessionHistoryRecord &first = fetched.value().at(0);
    // "2025-03-01 14:05:09.123456+0000" reads as 14:05:09.123 UTC: a space separator, an offset
    // without a colon, and microseconds cut to milliseconds.
    QCOMPARE(first.startedAt, QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 123), Qt::UTC));
    // An unreadable ended_at becomes absent, and no warning is printed.
    QVERIFY(!first.endedAt.has_value());
    // Null optional columns read as an empty list, 0 and false.
    QCOMPARE(first.blocklists, QStringList());
    QCOMPARE(first.stakeAmountCents, 0);
    QCOMPARE(first.stakeIsTrial, false);
    // An unreadable started_at falls back to now.
    QVERIFY(qAbs(fetched.value().at(1).startedAt.secsTo(Clock::now())) < 60);
    // Only the unreadable start speaks up.
    QCOMPARE(printed,
        QStringList {QStringLiteral("SupabaseService: WARNING - Failed to parse started_at: garbled")});

    // A row without a required column fails the whole read.
    m_standin->addFault(QJsonObject {{"method", "GET"}, {"path", "/rest/v1/session_history"}, {"status", 200},
        {"body", QJsonArray {QJsonObject {{"id", "H3"}, {"user_id", userId}}}}, {"times", 1}});
    // This read hits the second canned answer, whose row lacks required columns.
    const auto broken = awaitValue(m_service->fetchSessionHistory(userId));
    QVERIFY(!broken.ok());
    // One bad row fails the whole read as UnreadableRow.
    QCOMPARE(broken.error().kind(), SupabaseServiceError::Kind::UnreadableRow);
    // The message names the missing column "session_type".
    QCOMPARE(broken.error().description(),
        QStringLiteral("Unreadable session_history row: the column \"session_type\" is missing"));
}

void TestSupabaseServiceE2E::historyDeletesStopAtTheFirstFailure()
{
    const QString userId = signIn(QStringLiteral("cleanup@example.com"));
    QVERIFY(!userId.isEmpty());
    QStringList ids;
    QJsonArray rows;
    // Seeds three active rows with known ids.
    for (int i = 0; i < 3; ++i) {
        ids.append(newId());
        rows.append(QJsonObject {{"id", ids.last()}, {"user_id", userId}, {"session_type", "focus"},
            {"started_at", "2025-03-01T14:05:09Z"}, {"duration_minutes", 25}, {"status", "active"}});
    }
    m_standin->seed(QStringLiteral("session_history"), rows);
    // An empty list succeeds without sending any request.
    QVERIFY(awaitValue(m_service->deleteSessionHistory({}, userId)).ok()); // nothing to send
    QCOMPARE(requestsTo(
                 m_standin->requests(), QStringLiteral("DELETE"), QStringLiteral("/rest/v1/session_history"))
                 .size(),
        0);

    // The first delete passes untouched, the second fails.
    m_standin->addFault(QJsonObject {
        {"method", "DELETE"}, {"path", "/rest/v1/session_history"}, {"status", 0}, {"times", 1}});
    // This second fault makes the second delete fail with 503.
    m_standin->addFault(QJsonObject {{"method", "DELETE"}, {"path", "/rest/v1/session_history"},
        {"status", 503}, {"body", QJsonObject {{"message", "Service Unavailable"}}}, {"times", 1}});
    // There is one request per id. The first passes, the second fails, and the call returns that
    // error.
    const auto result = awaitValue(m_service->deleteSessionHistory(ids, userId));
    QVERIFY(!result.ok());
    // The description is the failing response's message.
    QCOMPARE(result.error().description(), QStringLiteral("Service Unavailable"));

    QStringList left;
    for (const QJsonValue &row : rowsOf(m_standin->rows(QStringLiteral("session_history")), userId))
        left.append(row.toObject().value(QLatin1String("id")).toString());
    left.sort();
    // Only the first row is gone. The second failed and the third was never tried.
    QStringList expected {ids.at(1), ids.at(2)};
    expected.sort();
    QCOMPARE(left, expected);
    // Two DELETE requests in all, so nothing was sent after the failure.
    QCOMPARE(requestsTo(
                 m_standin->requests(), QStringLiteral("DELETE"), QStringLiteral("/rest/v1/session_history"))
                 .size(),
        2);
}

void TestSupabaseServiceE2E::usersReachOnlyTheirOwnRows()
{
    // This user is only created, never signed in, and the id is put in upper case.
    const QString bob = m_standin->createUser(QStringLiteral("bob@example.com"), kPassword)
                            .value(QLatin1String("id"))
                            .toString()
                            .toUpper();
    const QString bobStake = newId();
    // The rows are written straight into each table in this user's name.
    m_standin->seed(QStringLiteral("blocklists"),
        QJsonArray {QJsonObject {{"user_id", bob}, {"name", "Bob's"}, {"sites", QJsonArray {"bob.com"}}}});
    m_standin->seed(QStringLiteral("stakes"),
        QJsonArray {QJsonObject {{"id", bobStake}, {"user_id", bob}, {"amount_cents", 900},
            {"status", "authorized"}, {"is_trial", false}, {"platform", "mac"}}});
    m_standin->seed(QStringLiteral("session_history"),
        QJsonArray {QJsonObject {{"id", "BOB-1"}, {"user_id", bob}, {"session_type", "focus"},
            {"started_at", "2025-03-01T14:05:09Z"}, {"duration_minutes", 25}, {"status", "completed"}}});
    m_standin->seed(QStringLiteral("platform_credits"),
        QJsonArray {QJsonObject {{"user_id", bob}, {"platform", "mac"}, {"trial_credits_cents", 800}}});
    // From here on the service's session is alice's.
    const QString alice = signIn(QStringLiteral("alice@example.com"));
    QVERIFY(!alice.isEmpty());

    // Reading Bob's rows with Alice's session finds nothing.
    QCOMPARE(awaitValue(m_service->fetchBlocklists(bob)).value().size(), 0);
    // Reads under another user's id return empty lists rather than errors.
    QCOMPARE(awaitValue(m_service->fetchActiveStakes(bob)).value().size(), 0);
    QCOMPARE(awaitValue(m_service->fetchSessionHistory(bob)).value().size(), 0);
    // Changing them changes nothing; writing rows in his name is refused.
    QVERIFY(awaitValue(m_service->updateStakeStatus(bobStake, bob, QStringLiteral("forfeited"))).ok());
    QVERIFY(awaitValue(m_service->updateTrialCredits(bob, 0, SupabaseService::kPlatform)).ok());
    QVERIFY(awaitValue(m_service->deleteBlocklist(bob, QStringLiteral("Bob's"))).ok());
    QVERIFY(awaitValue(m_service->deleteSessionHistory({QStringLiteral("BOB-1")}, bob)).ok());
    const auto upsert
        = awaitValue(m_service->upsertBlocklist(bob, QStringLiteral("Bob's"), {QStringLiteral("evil.com")}));
    // Inserting a row in another user's name is refused with the row-level security message.
    QVERIFY(!upsert.ok());
    QVERIFY2(upsert.error().description().contains(QLatin1String("row-level security")),
        qPrintable(upsert.error().description()));
    // A stake in another user's name is also refused.
    QVERIFY(!awaitValue(m_service->createStake(bob, std::nullopt, 100, true)).ok());

    // The other user's stake is still "authorized".
    QCOMPARE(rowsOf(m_standin->rows(QStringLiteral("stakes")), bob)
                 .first()
                 .toObject()
                 .value(QLatin1String("status"))
                 .toString(),
        QStringLiteral("authorized"));
    // The other user's credits are still 800.
    QCOMPARE(rowsOf(m_standin->rows(QStringLiteral("platform_credits")), bob)
                 .first()
                 .toObject()
                 .value(QLatin1String("trial_credits_cents"))
                 .toInt(),
        800);
    // The other user's blocklist and history row are still there, untouched.
    const QJsonArray bobLists = rowsOf(m_standin->rows(QStringLiteral("blocklists")), bob);
    QCOMPARE(bobLists.size(), 1);
    QCOMPARE(bobLists.first().toObject().value(QLatin1String("sites")).toArray(), QJsonArray {"bob.com"});
    QCOMPARE(rowsOf(m_standin->rows(QStringLiteral("session_history")), bob).size(), 1);

    // Alice's own id matches whatever its letter case.
    QVERIFY(awaitValue(m_service->upsertBlocklist(alice, QStringLiteral("Mine"), {QStringLiteral("a.com")}))
                .ok());
    // A fetch with the lower-case form of the user's own id still finds "Mine".
    QCOMPARE(awaitValue(m_service->fetchBlocklists(alice.toLower())).value().keys(),
        QStringList {QStringLiteral("Mine")});
}

void TestSupabaseServiceE2E::paymentActionsAgainstTheFunction()
{
    // Signed out, the function refuses: the status and body are the message.
    const auto refused = awaitValue(m_service->callEdgeFunction(QStringLiteral("get-payment-method"), {}));
    // The description starts with the prefix and HTTP status, followed by the function's body.
    QVERIFY(!refused.ok());
    QVERIFY2(refused.error().description().startsWith(QLatin1String("Edge function error: HTTP 401: ")),
        qPrintable(refused.error().description()));

    const QString userId = signIn(QStringLiteral("payer@example.com"));
    QVERIFY(!userId.isEmpty());
    // Signed in without a card, the call succeeds with no payment method.
    auto card = awaitValue(m_service->getPaymentMethod());
    QVERIFY2(card.ok(), qPrintable(describe(card)));
    QVERIFY(!card.value().has_value());

    // After a card is attached, the call returns its id.
    const QJsonObject attached = m_standin->attachCard(userId);
    card = awaitValue(m_service->getPaymentMethod());
    QVERIFY2(card.ok() && card.value(), qPrintable(describe(card)));
    QCOMPARE(card.value()->stripePaymentMethodId, attached.value(QLatin1String("id")).toString());
    QCOMPARE(card.value()->last4, QStringLiteral("4242"));
    const QString paymentMethodId = card.value()->stripePaymentMethodId;

    // Places a hold of the given cents on the saved card. The amount is sent as a string.
    auto hold = [&](const QString &cents) {
        return awaitValue(m_service->callEdgeFunction(QStringLiteral("create-payment-intent"),
            {{QStringLiteral("amount_cents"), cents},
                {QStringLiteral("payment_method_id"), paymentMethodId}}));
    };
    const auto first = hold(QStringLiteral("500"));
    QVERIFY2(first.ok(), qPrintable(describe(first)));
    // Each hold returns its intent id under "paymentIntentId".
    const QString released = first.value().value(QStringLiteral("paymentIntentId"));
    const auto second = hold(QStringLiteral("700"));
    QVERIFY(second.ok());
    const QString charged = second.value().value(QStringLiteral("paymentIntentId"));
    // The two holds produce two different intents.
    QVERIFY(!released.isEmpty() && !charged.isEmpty() && released != charged);

    // Completing a stake releases its hold.
    QVERIFY(awaitValue(m_service->callEdgeFunction(QStringLiteral("complete-stake"),
                           {{QStringLiteral("payment_intent_id"), released}}))
                .ok());
    // Forfeiting a stake captures its hold.
    QVERIFY(awaitValue(m_service->callEdgeFunction(
                           QStringLiteral("forfeit-stake"), {{QStringLiteral("payment_intent_id"), charged}}))
                .ok());
    QMap<QString, QString> statuses;
    for (const QJsonValue &intent : m_standin->payments().value(QLatin1String("payment_intents")).toArray())
        statuses.insert(intent.toObject().value(QLatin1String("id")).toString(),
            intent.toObject().value(QLatin1String("status")).toString());
    // The released intent ends up canceled and the forfeited one succeeded.
    QCOMPARE(statuses.value(released), QStringLiteral("canceled"));
    QCOMPARE(statuses.value(charged), QStringLiteral("succeeded"));
    // An unknown intent is the function's error, shown with its status.
    const auto unknown = awaitValue(m_service->callEdgeFunction(
        QStringLiteral("forfeit-stake"), {{QStringLiteral("payment_intent_id"), QStringLiteral("pi_none")}}));
    // An unknown intent fails with the function's 404 status in the description.
    QVERIFY(!unknown.ok());
    QVERIFY2(unknown.error().description().startsWith(QLatin1String("Edge function error: HTTP 404: ")),
        qPrintable(unknown.error().description()));

    // After removal, the service reports no payment method.
    QVERIFY(awaitValue(m_service->detachPaymentMethod(paymentMethodId)).ok());
    card = awaitValue(m_service->getPaymentMethod());
    QVERIFY(card.ok());
    QVERIFY(!card.value().has_value());
    // Removing it again is refused, and reported as a failure.
    const auto again = awaitValue(m_service->detachPaymentMethod(paymentMethodId));
    // A second removal of the same card must come back as a failure.
    QVERIFY2(!again.ok(), "a refused removal must not read as a removed card");
}

QTEST_GUILESS_MAIN(TestSupabaseServiceE2E)
#include "tst_supabaseservice.moc"
