// AppState as the program builds it: start-up from a seeded store, the ends
// of sessions with their stakes and history against the backend stand-in,
// quitting, the force-quit recovery, the account and synchronisation.

#include "app/AppState.h"
#include "app/StakeJournal.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/UrlRouter.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"
#include "support/AppFixture.h"
#include "support/Await.h"
#include "support/ScriptedBrowser.h"
#include "support/StdoutCapture.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// A session's end settling its stake, as the session knew it.
void resolveStake(AppState &state, const QString &stakeId, const std::optional<QString> &paymentIntentId,
    bool isTrial, HoldAction action, StakeStatus status)
{
    // Only the id, payment intent and trial flag are filled in; the journal's settle gets this
    // partial copy together with the hold action and the final status, the way a session's end
    // passes on the little it knew of its stake.
    Stake copy;
    copy.id = stakeId;
    copy.paymentIntentId = paymentIntentId;
    copy.isTrial = isTrial;
    state.stakeJournal().settle(stakeId, copy, action, status);
}

// Which stake a test places. None leaves the session unstaked, Trial debits the account's trial
// credits, and RealMoney places a hold through a payment intent.
enum class StakeKind
{
    None,
    Trial,
    RealMoney
};
// How a session ends in sessionEndsSettleHistoryAndStakes. Completion and PenaltyFreeBreak end a
// pomodoro; the other four end a plain 25-minute session.
enum class End
{
    Expiry,
    Completion,
    EarlyEnd,
    PenaltyFreeBreak,
    Quit,
    ForceQuitRecovery
};

// The default stake of 500 cents, which the alerts show as $5.00.
constexpr qint64 kStakeCents = 500;
// The balance a new account starts with on the backend;
// aRefundAfterARestartBuildsOnTheBackendsBalance compares against it before and after its 300-cent
// debit.
constexpr qint64 kStartingCredits = SupabaseService::kStartingCreditsCents;

// A program with a signed-in user and helpers to start sessions the way the
// session screens do.
class Program
{
public:
    // The clock is pinned to the wall time first, so that every later Clock::advance moves it by
    // an exact amount. With signIn false the program stays signed out, for the sign-in paths and
    // for quitting with nothing staked.
    explicit Program(bool signIn = true)
    {
        Clock::setNow(QDateTime::currentDateTime());
        QVERIFY(f.startBackend());
        f.startApp();
        if (signIn) {
            userId = f.signIn();
            QVERIFY(!userId.isEmpty());
            // The profile (and with it the credits) is loaded after sign-in.
            QVERIFY(QTest::qWaitFor(
                [this] {
                    // Waits up to 10 s for the loaded profile and for the end of the blocklist
                    // synchronisation that sign-in starts, so that later request logs and balances
                    // carry none of that traffic.
                    return state().currentUser().has_value() && !state().blocklistSync().isSynchronising();
                },
                10000));
        }
    }
    // Puts the clock back to real time, so that no later test inherits a pinned or advanced clock.
    ~Program() { Clock::reset(); }

    // The accessors go through the fixture's app on every call, so after stopApp and startApp they
    // return the new instance's objects.
    AppState &state() const { return f.app().appState(); }
    SessionManager &sessions() const { return f.app().sessions(); }
    SupabaseService &backend() const { return f.app().backend(); }

    // A stake as the commitment screen places it: a hold (real money) or a
    // credit debit (trial), a stakes row, then AppState.addStake.
    Stake placeStake(StakeKind kind, qint64 cents = kStakeCents)
    {
        Stake stake;
        stake.userId = userId;
        stake.amountCents = cents;
        stake.isTrial = kind == StakeKind::Trial;
        stake.createdAt = Clock::now();
        // A real-money stake registers a card with the backend's payment methods and then calls
        // create-payment-intent to place the hold. qFatal aborts the whole run when no intent
        // comes back, because the later checks read that intent's status.
        if (kind == StakeKind::RealMoney) {
            const QJsonObject card
                = f.standin()
                      .service("POST", "payment-methods", QJsonObject {{"user_id", userId}})
                      .json()
                      .toObject();
            const auto intent = awaitValue(backend().callEdgeFunction("create-payment-intent",
                {{"amount_cents", QString::number(cents)},
                    {"payment_method_id", card.value("id").toString()}}));
            if (!intent)
                qFatal("no payment intent: %s", qPrintable(intent.error().description()));
            stake.paymentIntentId = intent.value().value("paymentIntentId");
        }
        // A trial stake takes its amount off the credits before its row exists, e.g. 500 cents off
        // the balance, so the refund checks later build on the debited balance.
        if (kind == StakeKind::Trial) {
            awaitValue(state().adjustTrialCredits(-cents, userId));
        }
        // The stakes row is created last and its id becomes the stake's id; addStake then makes
        // the stake active in AppState.
        const auto id
            = awaitValue(backend().createStake(userId, stake.paymentIntentId, cents, stake.isTrial));
        if (!id)
            qFatal("no stake row: %s", qPrintable(id.error().description()));
        stake.id = id.value();
        state().addStake(stake);
        return stake;
    }

    // Works for any session type that has the four stake fields. With no stake the session is left
    // unstaked, and its history record gets 0 cents and false for trial.
    template <typename Session> static void attach(Session &session, const std::optional<Stake> &stake)
    {
        if (!stake)
            return;
        session.stakeId = stake->id;
        session.stakePaymentIntentId = stake->paymentIntentId;
        session.stakeAmountCents = stake->amountCents;
        session.stakeIsTrial = stake->isTrial;
    }

    FocusSession startPlain(qint64 minutes, const std::optional<Stake> &stake = std::nullopt)
    {
        FocusSession session;
        session.id = newId();
        session.blocklists = {"Social Media"};
        session.durationMinutes = minutes;
        session.startedAt = Clock::now();
        // The expiry is minutes × 60 seconds after the pinned now, e.g. 25 gives 1500 s. A
        // 25-minute expiry test therefore advances the clock by 25 × 60 × 1000 ms.
        session.expiresAt = session.startedAt.addSecs(minutes * 60);
        attach(session, stake);
        session.historyId = f.app().statistics().createHistoryRecord(
            "focus", minutes, session.blocklists, stake ? stake->amountCents : 0, stake && stake->isTrial);
        sessions().addSession(session);
        // Only plain sessions apply blocking here; startScheduled and startPomodoro leave that to
        // the engine.
        sessions().applyBlockingForAllSessions(state().blocklists());
        return session;
    }

    ScheduledSession startScheduled(
        const QDateTime &start, const QDateTime &end, const std::optional<Stake> &stake = std::nullopt)
    {
        ScheduledSession session;
        session.id = newId();
        session.blocklists = {"Shopping"};
        session.startTime = start;
        session.endTime = end;
        session.createdAt = Clock::now();
        attach(session, stake);
        // The history length is the window in whole minutes: a window of 3600 s gives 60.
        session.historyId = f.app().statistics().createHistoryRecord("scheduled", start.secsTo(end) / 60,
            session.blocklists, stake ? stake->amountCents : 0, stake && stake->isTrial);
        sessions().addSession(session);
        return session;
    }

    // A pomodoro of `cycles` cycles of one minute's work and one minute's
    // break, moved to the break (or, inWork, the work) of cycle `breakOfCycle`.
    PomodoroSession startPomodoro(qint64 cycles, qint64 breakOfCycle, bool penaltyFreeBreaks,
        const std::optional<Stake> &stake = std::nullopt, bool inWork = false)
    {
        PomodoroSession session;
        session.id = newId();
        session.blocklists = {"Games"};
        session.workTimeMinutes = 1;
        session.breakTimeMinutes = 1;
        session.totalCycles = cycles;
        // With breakOfCycle equal to cycles and inWork false, the session sits in the break after
        // its last cycle, which the end tests treat as a completion or as a returned stake.
        session.currentCycle = breakOfCycle;
        session.isWorkPhase = inWork;
        session.penaltyFreeBreaks = penaltyFreeBreaks;
        session.startTime = Clock::now();
        session.currentPhaseStartTime = Clock::now();
        // The current phase ends 60 s after the pinned now, so advancing the clock 61 s and
        // ticking moves past it.
        session.currentPhaseEndTime = Clock::now().addSecs(60);
        attach(session, stake);
        // For a pomodoro the record's length argument is the cycle count, not a number of minutes.
        session.historyId = f.app().statistics().createHistoryRecord(
            "pomodoro", cycles, session.blocklists, stake ? stake->amountCents : 0, stake && stake->isTrial);
        sessions().addSession(session);
        return session;
    }

    QString historyStatus(const QString &id) const
    {
        // Reads local storage, not the backend. An unknown id gives an empty string, which never
        // equals a status a test expects.
        for (const SessionHistoryRecord &record :
            f.app().storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>())) {
            if (record.id == id)
                return record.status;
        }
        return {};
    }

    QString storedStakeStatus(const QString &id) const
    {
        // The stored stake list keeps settled stakes too, so this also reads "forfeited",
        // "returned" or "removed" after a stake has left the active list.
        for (const Stake &stake : f.app().storage().loadStakes().value_or(QList<Stake>())) {
            if (stake.id == id)
                return stake.status.rawValue();
        }
        return {};
    }

    QJsonObject row(const QString &table, const QString &id) const
    {
        // Fetches the whole table from the fixture's backend service and matches the id without
        // regard to case. No match gives an empty object, whose status then reads as an empty
        // string.
        for (const QJsonValue &value : f.standin().service("GET", "rows/" + table).json().toArray()) {
            if (value.toObject().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
                return value.toObject();
        }
        return {};
    }

    // The methods of the requests to `path` in the stand-in's log, in order.
    QStringList requestMethods(const QString &path) const
    {
        QStringList methods;
        // The methods keep the log's order, so a test can check a sequence such as POST before
        // PATCH. A request counts only when its path matches exactly.
        for (const QJsonValue &request :
            f.standin().service("GET", "requests").json().toObject().value("requests").toArray()) {
            const QJsonObject r = request.toObject();
            if (r.value("path").toString() == path)
                methods.append(r.value("method").toString());
        }
        return methods;
    }

    // The journal operations still stored, that is the payment actions and refunds not yet
    // finished.
    QList<StakeOperation> owedActions() const { return f.app().storage().loadStakeJournal().operations; }

    // The stake's row says `status` and its money moved once: the hold
    // released or captured, a returned trial stake refunded (on top of
    // creditsBefore); nothing is still owed for it.
    void verifySettled(const Stake &stake, const QString &status, qint64 creditsBefore) const
    {
        // Worked case for a trial stake of 500 cents: when it is returned the balance must be
        // creditsBefore + 500, when it is forfeited it must stay at creditsBefore. A refund sent
        // twice would show as creditsBefore + 1000.
        const bool returned = status == QLatin1String("returned");
        QCOMPARE(row("stakes", stake.id).value("status").toString(), status);
        if (stake.paymentIntentId)
            QCOMPARE(intentStatus(*stake.paymentIntentId),
                returned ? QStringLiteral("canceled") : QStringLiteral("succeeded"));
        if (stake.isTrial)
            QCOMPARE(backendCredits(), creditsBefore + (returned ? stake.amountCents : 0));
        // An empty journal means that no later synchronisation or launch will send anything more
        // for this stake.
        QVERIFY(owedActions().isEmpty());
    }

    void addFault(const QJsonObject &fault) const
    {
        const auto added = f.standin().service("POST", "faults", fault);
        // Any 2xx answer counts as accepted, since e.g. 201 / 100 is 2; otherwise the answer body
        // is the failure message.
        QVERIFY2(added.status / 100 == 2, added.body.constData());
    }

    QString intentStatus(const QString &id) const
    {
        const QJsonArray intents
            = f.standin().service("GET", "payments").json().toObject().value("payment_intents").toArray();
        for (const QJsonValue &value : intents) {
            if (value.toObject().value("id").toString() == id)
                return value.toObject().value("status").toString();
        }
        return {};
    }

    qint64 backendCredits() const
    {
        // The balance row is matched by user id, ignoring case. When the user has no row the
        // result is -1, which no balance check expects.
        for (const QJsonValue &value : f.standin().service("GET", "rows/platform_credits").json().toArray()) {
            if (value.toObject().value("user_id").toString().compare(userId, Qt::CaseInsensitive) == 0)
                return value.toObject().value("trial_credits_cents").toInteger();
        }
        return -1;
    }

    // Waits up to 15 s for AppState's outstanding backend work. Tests wrap it in QVERIFY so that a
    // timeout fails the test instead of leaving it to read half-done state.
    bool settle() { return state().waitForBackendWork(15000); }
    // Waits until the proxy switches asked for so far have run and their
    // published state has reached the main thread.
    void settleBlocking() const
    {
        // The blocking worker is drained first; processEvents then delivers the state it queued
        // for the main thread.
        f.app().blocking().waitUntilIdle();
        QCoreApplication::processEvents();
    }

    AppFixture f;
    QString userId;
};

} // namespace

// Each slot is one scenario, run against a freshly started app. A slot ending in _data feeds its
// rows to the slot of the same name without that suffix.
class TestAppState : public QObject
{
    Q_OBJECT

private slots:
    void firstLaunchShowsAndSavesTheBuiltInLists();
    void theEnginesListsAreSeenAtOnce();
    void sessionEndsSettleHistoryAndStakes_data();
    void sessionEndsSettleHistoryAndStakes();
    void expiredSessionAtLaunchIsCompletedWithoutTheFlag();
    void ghostHistoryIsClearedOnce();
    void ghostCleanUpFlagDecidesWhetherItRuns_data();
    void ghostCleanUpFlagDecidesWhetherItRuns();
    void damagedAccountValueIsSaidAndReadAsSignedOut_data();
    void damagedAccountValueIsSaidAndReadAsSignedOut();
    void aSettledStakeIsNeverSettledAgain();
    void synchronisationKeepsAStakeSettledHere();
    void stakesBelongToTheirAccount();
    void twoRefundsInOneTickBothCount();
    void aProfileOnItsWayKeepsACreditChange();
    void signOutWaitsForResolutionsStartedBeforeIt();
    void signOutWaitsForHistoryWrites();
    void aHistoryEndCutShortReachesTheBackendAfterARelaunch();
    void quitWaitsForThePaymentActions();
    void forceQuitNoticeCountsOnlyForfeitedStakes();
    void aSessionStartingDuringTheRecoveryRunsOn_data();
    void aSessionStartingDuringTheRecoveryRunsOn();
    void aQuitAfterAScheduledEndCompletesIt_data();
    void aQuitAfterAScheduledEndCompletesIt();
    void aRefundAfterARestartBuildsOnTheBackendsBalance();
    void aFailedPaymentActionFinishesAtTheNextSync_data();
    void aFailedPaymentActionFinishesAtTheNextSync();
    void aSettlementCutOffFinishesAtTheNextLaunch_data();
    void aSettlementCutOffFinishesAtTheNextLaunch();
    void quitConfirmation_data();
    void quitConfirmation();
    void endingAStakedSessionAsksOnce();
    void signUpWithoutSessionDoesNotSignIn();
    void authEvents();
    void signOut();
    void blocklistMergeAndEditing();
    void editsDuringASynchronisationStand();
    void avatarIsOnlyAWebAddress_data();
    void avatarIsOnlyAWebAddress();
    void openedAddressSignsInOrPrintsTheError();
    void otherEndsSettleAsTheyShould_data();
    void otherEndsSettleAsTheyShould();
    void stakeListEdits();
    void googleSignInThroughTheConsentPage();
    void confirmStakeAsksWithTheAmount();
};

void TestAppState::firstLaunchShowsAndSavesTheBuiltInLists()
{
    AppFixture f;
    f.startApp();
    AppState &state = f.app().appState();
    // With an empty store the built-in lists are shown and also written to storage. Nothing is
    // staked and nobody is signed in.
    QCOMPARE(state.blocklists(), defaultBlocklists());
    QCOMPARE(f.app().storage().loadBlocklists(), std::optional<Blocklists>(defaultBlocklists()));
    QVERIFY(state.activeStakes().isEmpty());
    QVERIFY(!state.currentUser());
    QVERIFY(!state.isAuthenticated());
}

void TestAppState::theEnginesListsAreSeenAtOnce()
{
    AppFixture f;
    f.startApp();
    AppState &state = f.app().appState();
    SessionManager &engine = f.app().sessions();
    const QDateTime now = Clock::now();

    // Each change is seen, and told, before the event loop runs again; a
    // reader woken by the signal already sees the new list.
    QStringList seen;
    // The context object lives on this thread, so each lambda runs inside the emit itself. The
    // sizes it records therefore prove that the list was already updated when the signal was sent.
    connect(&state, &AppState::activeSessionsChanged, &state,
        [&] { seen << QStringLiteral("plain %1").arg(state.activeSessions().size()); });
    connect(&state, &AppState::scheduledSessionsChanged, &state,
        [&] { seen << QStringLiteral("scheduled %1").arg(state.scheduledSessions().size()); });
    connect(&state, &AppState::repeatingSessionsChanged, &state,
        [&] { seen << QStringLiteral("repeating %1").arg(state.repeatingSessions().size()); });
    connect(&state, &AppState::pomodoroSessionsChanged, &state,
        [&] { seen << QStringLiteral("pomodoro %1").arg(state.pomodoroSessions().size()); });

    FocusSession plain;
    plain.id = QStringLiteral("P");
    plain.durationMinutes = 25;
    plain.startedAt = now;
    plain.expiresAt = now.addSecs(25 * 60);
    plain.stakeId = QStringLiteral("STAKE-P");
    engine.addSession(plain);
    QCOMPARE(state.activeSessions(), QList<FocusSession>({plain}));

    ScheduledSession scheduled;
    scheduled.id = QStringLiteral("S");
    scheduled.startTime = now.addSecs(3600);
    scheduled.endTime = now.addSecs(7200);
    scheduled.createdAt = now;
    engine.addSession(scheduled);
    QCOMPARE(state.scheduledSessions(), QList<ScheduledSession>({scheduled}));

    RepeatingSession repeating;
    repeating.id = QStringLiteral("R");
    repeating.name = QStringLiteral("Mornings");
    repeating.startTime = QStringLiteral("09:00");
    repeating.endTime = QStringLiteral("10:00");
    repeating.createdAt = now;
    engine.addSession(repeating);
    QCOMPARE(state.repeatingSessions(), QList<RepeatingSession>({repeating}));

    PomodoroSession pomodoro;
    pomodoro.id = QStringLiteral("T");
    pomodoro.workTimeMinutes = 25;
    pomodoro.breakTimeMinutes = 5;
    pomodoro.totalCycles = 2;
    pomodoro.startTime = now;
    pomodoro.currentPhaseStartTime = now;
    pomodoro.currentPhaseEndTime = now.addSecs(25 * 60);
    pomodoro.stakeId = QStringLiteral("STAKE-T");
    engine.addSession(pomodoro);
    QCOMPARE(state.pomodoroSessions(), QList<PomodoroSession>({pomodoro}));
    // Only sessions carrying a stake id count: the plain and the pomodoro here. The scheduled and
    // repeating sessions have none.
    QCOMPARE(state.stakeIdsInUse(), QSet<QString>({"STAKE-P", "STAKE-T"}));

    // Ending the plain session removes its stake from the in-use set and emits
    // activeSessionsChanged once more, which gives the fifth entry, "plain 0".
    QVERIFY(engine.endFocusSession(plain.id, state.blocklists()));
    QVERIFY(state.activeSessions().isEmpty());
    QCOMPARE(state.stakeIdsInUse(), QSet<QString>({"STAKE-T"}));
    QCOMPARE(seen, QStringList({"plain 1", "scheduled 1", "repeating 1", "pomodoro 1", "plain 0"}));
}

void TestAppState::sessionEndsSettleHistoryAndStakes_data()
{
    QTest::addColumn<End>("end");
    QTest::addColumn<StakeKind>("kind");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("stakeStatus");

    const struct
    {
        const char *name;
        End end;
        const char *history;
        const char *stake;
    } ends[] = {
        {"expiry", End::Expiry, "completed", "returned"},
        {"pomodoro completion", End::Completion, "completed", "returned"},
        {"early end", End::EarlyEnd, "quit_early", "forfeited"},
        {"penalty-free break", End::PenaltyFreeBreak, "pomodoro_penalty_free", "returned"},
        {"quit", End::Quit, "quit_early", "forfeited"},
        {"force-quit recovery", End::ForceQuitRecovery, "quit_early", "forfeited"},
    };
    const struct
    {
        const char *name;
        StakeKind kind;
    } kinds[]
        = {{"no stake", StakeKind::None}, {"trial", StakeKind::Trial}, {"real money", StakeKind::RealMoney}};
    // 6 ends × 3 stake kinds give 18 rows, named like "quit, trial".
    for (const auto &end : ends) {
        for (const auto &kind : kinds)
            QTest::addRow("%s, %s", end.name, kind.name) << end.end << kind.kind << end.history << end.stake;
    }
}

void TestAppState::sessionEndsSettleHistoryAndStakes()
{
    QFETCH(End, end);
    QFETCH(StakeKind, kind);
    QFETCH(QString, history);
    QFETCH(QString, stakeStatus);

    Program p;
    std::optional<Stake> stake;
    if (kind != StakeKind::None)
        stake = p.placeStake(kind);
    // Read after the stake is placed, so a trial debit is already part of the baseline and only a
    // refund can move the balance again.
    const qint64 creditsBefore = p.backendCredits();
    QCOMPARE(p.state().activeStakes().size(), stake ? 1 : 0);

    QString historyId;
    const bool pomodoro = end == End::Completion || end == End::PenaltyFreeBreak;
    if (pomodoro) {
        // Completion starts in the break of cycle 2 of 2. The penalty-free case starts in the
        // break of cycle 1, with penalty-free breaks on, and is stopped by hand.
        const PomodoroSession session
            = p.startPomodoro(2, end == End::Completion ? 2 : 1, end == End::PenaltyFreeBreak, stake);
        historyId = *session.historyId;
        if (end == End::Completion) {
            // 61 s is past the phase end, which is 60 s after the start, so this tick ends the
            // last break and with it the session.
            Clock::advance(61 * 1000);
            p.sessions().tick();
        } else {
            p.state().stopPomodoroSession(session.id);
        }
    } else {
        const FocusSession session = p.startPlain(25, stake);
        historyId = *session.historyId;
        switch (end) {
        case End::Expiry:
            Clock::advance(25 * 60 * 1000);
            p.sessions().tick();
            break;
        case End::EarlyEnd:
            QVERIFY(p.state().endFocusSession(session.id));
            break;
        case End::Quit:
            // "Quit Anyway" is queued for the confirmation, and the quit function does nothing, so
            // the whole quit path runs while the test's event loop stays up.
            p.f.answerAlerts({"Quit Anyway"});
            p.f.app().delegate().setQuitFunction([] {});
            p.f.app().delegate().requestQuit();
            QVERIFY(p.f.app().delegate().isQuitting());
            break;
        case End::ForceQuitRecovery: {
            // The program ends without its clean-up, leaving the flag behind,
            // once the session's history row has reached the backend.
            QVERIFY(p.settle());
            // The history insert must be on the backend before the app stops; otherwise the
            // relaunch's quit_early update would find no remote row.
            QTRY_VERIFY_WITH_TIMEOUT(!p.f.app().statistics().hasPendingRemoteWrites(), 15000);
            const QString flag = p.f.app().blocking().dirtyFlagPath();
            p.settleBlocking();
            QVERIFY(QFile::exists(flag));
            // stopApp skips the clean-up, so the dirty flag survives as it would after a force
            // quit. The next start then shows the recovery notice, which is answered "OK".
            p.f.stopApp();
            QVERIFY(QFile::exists(flag));
            p.f.answerAlerts({"OK"});
            p.f.startApp();
            QCOMPARE(
                p.f.shownAlerts().last().message, QStringLiteral("App was force-quit with active sessions"));
            QVERIFY(p.state().activeSessions().isEmpty());
            // Storage holds an empty list rather than nothing: the recovery wrote the ended state
            // back.
            QCOMPARE(p.f.app().storage().loadActiveSessions(),
                std::optional<QList<FocusSession>>(QList<FocusSession>()));
            break;
        }
        default:
            break;
        }
    }

    QVERIFY(p.settle());
    QCOMPARE(p.historyStatus(historyId), history);
    // Backend writes happen asynchronously, so the backend row is polled while the local record is
    // read at once.
    QTRY_COMPARE(p.row("session_history", historyId).value("status").toString(), history);
    QVERIFY(p.state().activeStakes().isEmpty());
    if (!stake)
        return;
    QCOMPARE(p.storedStakeStatus(stake->id), stakeStatus);
    QTRY_COMPARE(p.row("stakes", stake->id).value("status").toString(), stakeStatus);
    const bool returned = stakeStatus == QLatin1String("returned");
    if (kind == StakeKind::RealMoney)
        QCOMPARE(p.intentStatus(*stake->paymentIntentId),
            returned ? QStringLiteral("canceled") : QStringLiteral("succeeded"));
    if (kind == StakeKind::Trial) {
        // A returned trial stake gives creditsBefore + 500, a forfeited one leaves the balance
        // alone. The in-memory profile must show the same figure as the backend.
        QCOMPARE(p.backendCredits(), creditsBefore + (returned ? kStakeCents : 0));
        QCOMPARE(p.state().currentUser()->trialCreditsCents, p.backendCredits());
    }
}

void TestAppState::expiredSessionAtLaunchIsCompletedWithoutTheFlag()
{
    // The previous run quit normally right after the session expired.
    Program p;
    const Stake stake = p.placeStake(StakeKind::RealMoney);
    const FocusSession session = p.startPlain(25, stake);
    QVERIFY(p.settle());
    // The normal clean-up removes the dirty flag, as a normal quit would. The check uses the
    // flag's fixed path under the home directory.
    p.f.app().blocking().cleanupOnQuit();
    p.f.stopApp();
    QVERIFY(!QFile::exists(QDir::homePath() + "/.tessarwind/.dirty"));

    // 26 minutes passes the 25-minute expiry while the app is down. The launch must complete the
    // session without a force-quit notice.
    Clock::advance(26 * 60 * 1000);
    p.f.startApp();
    QVERIFY(p.f.shownAlerts().isEmpty());
    QVERIFY(p.sessions().activeSessions().isEmpty());
    QVERIFY(p.settle());
    QCOMPARE(p.historyStatus(*session.historyId), QStringLiteral("completed"));
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("returned"));
    QTRY_COMPARE(p.intentStatus(*stake.paymentIntentId), QStringLiteral("canceled"));
}

void TestAppState::ghostHistoryIsClearedOnce()
{
    AppFixture f;
    StorageService storage(TestDefaults::standard());
    // Each record belongs to the local user, is of type scheduled and gets a fresh id; only its
    // status varies.
    const auto record = [](const QString &status) {
        SessionHistoryRecord r;
        r.id = newId();
        r.userId = AppState::kLocalUser;
        r.sessionType = "scheduled";
        r.startedAt = QDateTime::currentDateTime();
        r.status = status;
        return r;
    };
    // Of the four records, the unreferenced "active" one and the "quit_early" one are removed,
    // which is the 2 in the log line. The "active" record that a pending scheduled session refers
    // to and the "completed" one stay.
    const SessionHistoryRecord ghost = record("active");
    const SessionHistoryRecord quitEarly = record("quit_early");
    const SessionHistoryRecord referenced = record("active");
    const SessionHistoryRecord completed = record("completed");
    // This StorageService reads the same defaults the app starts from, which is what the
    // comparisons after startApp rely on.
    storage.saveSessionHistory({ghost, quitEarly, referenced, completed});
    ScheduledSession later;
    later.id = newId();
    later.startTime = QDateTime::currentDateTime().addSecs(3600);
    later.endTime = later.startTime.addSecs(3600);
    later.createdAt = QDateTime::currentDateTime();
    later.historyId = referenced.id;
    storage.saveScheduledSessions({later});

    StdoutCapture out;
    f.startApp();
    QCOMPARE(storage.loadSessionHistory().value(), QList<SessionHistoryRecord>({referenced, completed}));
    QVERIFY(out.lines().contains("Tessarwind: Cleaned up 2 ghost history entries"));
    f.stopApp();

    // After the first run the clean-up counts as done, so a new quit_early record survives the
    // second launch: 2 kept + 1 = 3. The log line appears only once across both runs.
    storage.appendHistory(record("quit_early"));
    f.startApp();
    QCOMPARE(storage.loadSessionHistory()->size(), 3);
    QCOMPARE(out.lines().filter("ghost history").size(), 1);
}

void TestAppState::ghostCleanUpFlagDecidesWhetherItRuns_data()
{
    QTest::addColumn<QVariant>("flag"); // as stored; none: no flag
    QTest::addColumn<bool>("cleans"); // the ghost goes
    QTest::addColumn<bool>("keptAside"); // the stored flag is moved aside with a line
    QTest::addRow("no flag: an older store") << QVariant() << true << false;
    QTest::addRow("false") << QVariant(false) << true << false;
    QTest::addRow("true") << QVariant(true) << false << false;
    QTest::addRow("text where a truth value belongs") << QVariant(QStringLiteral("true")) << false << true;
    QTest::addRow("data where a truth value belongs") << QVariant(QByteArray("\x01")) << false << true;
}

void TestAppState::ghostCleanUpFlagDecidesWhetherItRuns()
{
    QFETCH(QVariant, flag);
    QFETCH(bool, cleans);
    QFETCH(bool, keptAside);
    std::optional<UserDefaults::Value> stored;
    // The row's QVariant becomes the stored kind: a truth value, text or data. An invalid QVariant
    // stores nothing, which stands for the older store without the flag.
    if (flag.typeId() == QMetaType::Bool)
        stored = flag.toBool();
    else if (flag.typeId() == QMetaType::QString)
        stored = flag.toString();
    else if (flag.isValid())
        stored = flag.toByteArray();

    AppFixture f;
    UserDefaults &defaults = TestDefaults::standard();
    StorageService storage(defaults);
    const QString key = StorageService::Keys::didCleanupGhostHistory;
    SessionHistoryRecord quitEarly;
    quitEarly.id = newId();
    quitEarly.userId = AppState::kLocalUser;
    quitEarly.sessionType = "focus";
    quitEarly.startedAt = QDateTime::currentDateTime().addSecs(-600);
    quitEarly.endedAt = QDateTime::currentDateTime();
    quitEarly.status = "quit_early";
    storage.saveSessionHistory({quitEarly});
    if (stored) {
        // The value is written directly in a transaction; returning true commits it.
        QVERIFY(defaults.transact([&](UserDefaults::Transaction &tx) {
            tx.set(key, *stored);
            return true;
        }));
    }

    StdoutCapture out;
    f.startApp();
    // When the clean-up runs, the lone quit_early record goes and one log line is printed. When it
    // does not, the record stays and nothing is printed.
    QCOMPARE(storage.loadSessionHistory()->size(), cleans ? 0 : 1);
    QCOMPARE(out.lines().filter("ghost history").size(), cleans ? 1 : 0);
    const QStringList damaged = out.lines().filter("the stored value of " + key + " could not be read");
    QCOMPARE(damaged.size(), keptAside ? 1 : 0);
    // Read as done from here on; a damaged value stays for the user to see.
    QCOMPARE(defaults.boolValue(key), std::optional<bool>(true));
    if (keptAside) {
        // The log line ends with the key the damaged value was copied to, and that copy must hold
        // the value exactly as it was stored.
        const QString copy = damaged.first().section(QStringLiteral("kept it as "), 1);
        QCOMPARE(defaults.value(copy), stored);
    }
}

void TestAppState::damagedAccountValueIsSaidAndReadAsSignedOut_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value"); // as stored, of another kind than the key's
    using K = StorageService::Keys;
    QTest::addRow("signed-in flag as text") << K::isAuthenticated << QVariant(QStringLiteral("true"));
    QTest::addRow("signed-in flag as data") << K::isAuthenticated << QVariant(QByteArray("\x01"));
    QTest::addRow("user id as data") << K::userId << QVariant(QByteArray("0B0F2E4A-USER"));
}

void TestAppState::damagedAccountValueIsSaidAndReadAsSignedOut()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    // Only text and data rows exist, so any value that is not text is stored as data.
    const UserDefaults::Value stored = value.typeId() == QMetaType::QString
        ? UserDefaults::Value(value.toString())
        : UserDefaults::Value(value.toByteArray());

    AppFixture f;
    UserDefaults &defaults = TestDefaults::standard();
    QVERIFY(defaults.transact([&](UserDefaults::Transaction &tx) {
        tx.set(key, stored);
        return true;
    }));

    StdoutCapture out;
    f.startApp();
    AppState &state = f.app().appState();
    QVERIFY(!state.isAuthenticated());
    // A value of the wrong kind counts as signed out, and the account falls back to the local user
    // id.
    QCOMPARE(state.account().userId(), QString(AppState::kLocalUser));
    // Said once, as every other damaged value is, and kept for the user.
    const QStringList damaged = out.lines().filter("the stored value of " + key + " could not be read");
    QCOMPARE(damaged.size(), 1);
    // The text after "kept it as " names the key where the unreadable value was kept.
    const QString copy = damaged.first().section(QStringLiteral("kept it as "), 1);
    QCOMPARE(defaults.value(copy), std::optional<UserDefaults::Value>(stored));

    // Read the same way at the next start, without another line.
    f.stopApp();
    f.startApp();
    QVERIFY(!f.app().appState().isAuthenticated());
    QCOMPARE(f.app().appState().account().userId(), QString(AppState::kLocalUser));
    // Still one line in all after the second launch: a value already reported is read as signed
    // out again without a second report.
    QCOMPARE(out.lines().filter("could not be read").size(), 1);
}

void TestAppState::aSettledStakeIsNeverSettledAgain()
{
    Program p;
    const Stake stake = p.placeStake(StakeKind::RealMoney);
    // Charges the hold and marks the stake forfeited; the intent then reads "succeeded".
    resolveStake(
        p.state(), stake.id, stake.paymentIntentId, false, HoldAction::Charge, StakeStatus::Forfeited);
    QVERIFY(p.settle());
    QCOMPARE(p.intentStatus(*stake.paymentIntentId), QStringLiteral("succeeded"));

    // A later end of the same stake (a second session that still referred to
    // it, a repeated callback) must not give a forfeited stake back.
    p.f.standin().service("DELETE", "requests");
    resolveStake(
        p.state(), stake.id, stake.paymentIntentId, false, HoldAction::Release, StakeStatus::Returned);
    QVERIFY(p.settle());
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("forfeited"));
    QCOMPARE(p.intentStatus(*stake.paymentIntentId), QStringLiteral("succeeded"));
    QCOMPARE(
        p.f.standin().service("GET", "requests").json().toObject().value("requests").toArray().size(), 0);
}

void TestAppState::synchronisationKeepsAStakeSettledHere()
{
    Program p;
    const Stake stake = p.placeStake(StakeKind::Trial);
    // The row update is refused once: the backend row stays "authorized".
    p.f.standin().service("POST", "faults",
        QJsonObject {{"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"status", 503}, {"times", 1}});
    const FocusSession session = p.startPlain(25, stake);
    QVERIFY(p.state().endFocusSession(session.id));
    QVERIFY(p.settle());
    // The early end forfeits the stake locally, but its row update was refused, so the backend
    // still says "authorized".
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("authorized"));

    // The synchronisation sends the owed row update again. The local status stays forfeited and
    // the stake does not come back to the active list.
    awaitReady(p.state().blocklistSync().syncWithBackend());
    QVERIFY(p.settle());
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("forfeited"));
    QVERIFY(p.state().activeStakes().isEmpty());
    // The row update went again and this time arrived.
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("forfeited"));
}

void TestAppState::stakesBelongToTheirAccount()
{
    Program p;
    const Stake stake = p.placeStake(StakeKind::Trial);
    // One placed stake that no session uses, so it is offered.
    QCOMPARE(p.state().availableStakes().size(), 1);

    p.f.answerAlerts({});
    QVERIFY(p.state().signOut());
    QTRY_VERIFY(!p.state().isAuthenticated());
    // Still stored, but not offered signed out.
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("authorized"));
    QVERIFY(p.state().activeStakes().isEmpty());
    QVERIFY(p.state().availableStakes().isEmpty());
    // A session that outlived the sign-out ends: its settlement waits for
    // the account, and nothing is sent without it.
    resolveStake(p.state(), stake.id, std::nullopt, true, HoldAction::Charge, StakeStatus::Forfeited);
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("forfeited"));
    QVERIFY(p.settle());
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("authorized"));

    // Another account sees none of it, and does not settle it.
    p.f.signIn("other@example.com");
    QTRY_VERIFY(p.state().isAuthenticated());
    QVERIFY(p.state().activeStakes().isEmpty());
    awaitReady(p.state().blocklistSync().syncWithBackend());
    QVERIFY(p.settle());
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("authorized"));

    // Its own account's next sign-in carries it out.
    p.state().signOut();
    QTRY_VERIFY(!p.state().isAuthenticated());
    p.f.signIn();
    QTRY_VERIFY(p.state().isAuthenticated());
    awaitReady(p.state().blocklistSync().syncWithBackend());
    QVERIFY(p.settle());
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("forfeited"));
    QVERIFY(p.state().activeStakes().isEmpty());
}

void TestAppState::twoRefundsInOneTickBothCount()
{
    Program p;
    // Two trial stakes of 100 and 200 cents on 10-minute sessions, so both expire in the same
    // tick.
    const Stake first = p.placeStake(StakeKind::Trial, 100);
    const Stake second = p.placeStake(StakeKind::Trial, 200);
    const qint64 before = p.backendCredits();
    p.startPlain(10, first);
    p.startPlain(10, second);

    Clock::advance(10 * 60 * 1000);
    p.sessions().tick();
    QVERIFY(p.settle());
    // Both refunds count: before + 100 + 200 = before + 300, on the backend and in memory alike.
    QCOMPARE(p.backendCredits(), before + 300);
    QCOMPARE(p.state().currentUser()->trialCreditsCents, before + 300);
}

// A profile load reads the balance; a change made while its answer is on the
// way is not undone by it, nor is the next change built on the old balance.
void TestAppState::aProfileOnItsWayKeepsACreditChange()
{
    Program p;
    AppState &state = p.state();
    const qint64 before = p.backendCredits();
    // Counts the credit reads in the request log. The log is cleared just below, so only this
    // load's read is counted.
    const auto creditReads = [&p] { return p.requestMethods("/rest/v1/platform_credits").count("GET"); };
    p.f.standin().service("DELETE", "requests");
    // The next credit read is delayed 1000 ms and its answer held back, so the profile load is
    // still under way when the change is made.
    p.f.standin().service("POST", "faults",
        QJsonObject {{"method", "GET"}, {"path", "/rest/v1/platform_credits"}, {"delay_ms", 1000},
            {"hold_reply", true}, {"times", 1}});
    const Future<Nothing> load = state.account().loadUserProfile(*p.backend().client().currentUser());
    QTRY_COMPARE(creditReads(), 1); // read; its answer is held back
    const auto change = state.adjustTrialCredits(-100, p.userId);
    QVERIFY(awaitReady(load));
    QVERIFY(awaitReady(change));
    // From a balance B, the change leaves B − 100 even though the load's answer carries the old B.
    // The second change must then give B − 200 and not B − 100 built on the stale balance.
    QCOMPARE(state.currentUser()->trialCreditsCents, before - 100);
    const auto next = awaitValue(state.adjustTrialCredits(-100, p.userId));
    QVERIFY(next);
    QCOMPARE(p.backendCredits(), before - 200);
    QCOMPARE(state.currentUser()->trialCreditsCents, before - 200);
}

void TestAppState::signOutWaitsForResolutionsStartedBeforeIt()
{
    Program p;
    const Stake stake = p.placeStake(StakeKind::RealMoney);
    p.startPlain(25, stake);
    // One call to the Stripe function is delayed 800 ms, so the charge is still under way when
    // sign-out goes on.
    p.f.standin().service(
        "POST", "faults", QJsonObject {{"path", "/functions/v1/stripe"}, {"delay_ms", 800}, {"times", 1}});

    p.f.answerAlerts({"Sign Out Anyway"});
    QVERIFY(p.state().signOut());
    const Alert alert = p.f.shownAlerts().last();
    QCOMPARE(alert.style, Alert::Style::Critical);
    QCOMPARE(alert.message, QStringLiteral("You will lose your stake!"));
    // $5.00 is kStakeCents, 500, written as dollars.
    QCOMPARE(alert.informativeText,
        QStringLiteral("You have $5.00 at stake. Signing out will forfeit your stake, end all sessions, and "
                       "unblock all sites."));
    QTRY_VERIFY_WITH_TIMEOUT(!p.state().isAuthenticated(), 10000);
    // The charge and the row update went out with the user's authorisation.
    QTRY_COMPARE(p.intentStatus(*stake.paymentIntentId), QStringLiteral("succeeded"));
    QTRY_COMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("forfeited"));
}

void TestAppState::signOutWaitsForHistoryWrites()
{
    Program p;
    // The new record's insert is slow; the end update queues behind it.
    p.addFault(QJsonObject {
        {"method", "POST"}, {"path", "/rest/v1/session_history"}, {"delay_ms", 800}, {"times", 1}});
    const FocusSession session = p.startPlain(25);
    p.f.answerAlerts({"Sign Out Anyway"});
    QVERIFY(p.state().signOut());
    QTRY_VERIFY_WITH_TIMEOUT(!p.state().isAuthenticated(), 10000);
    // Both went out with the user's session, before the backend sign-out.
    QCOMPARE(p.row("session_history", *session.historyId).value("status").toString(),
        QStringLiteral("quit_early"));
    // The GETs are synchronisation reads. What is left must be the insert and then the end update,
    // in that order.
    QStringList writes = p.requestMethods("/rest/v1/session_history");
    writes.removeAll("GET");
    QCOMPARE(writes, QStringList({"POST", "PATCH"}));
}

// A force quit right after a session's end: the end update never reached the
// backend. The synchronisation at the next launch sends it.
void TestAppState::aHistoryEndCutShortReachesTheBackendAfterARelaunch()
{
    Program p;
    const FocusSession session = p.startPlain(25);
    // Waits for the history insert to reach the backend, so that the failure rule added next can
    // only hit the end update.
    QTRY_VERIFY_WITH_TIMEOUT(!p.f.app().statistics().hasPendingRemoteWrites(), 15000);
    p.addFault(QJsonObject {
        {"method", "PATCH"}, {"path", "/rest/v1/session_history"}, {"status", 503}, {"times", 1}});
    QVERIFY(p.state().endFocusSession(session.id));
    QVERIFY(p.settle());
    QCOMPARE(p.historyStatus(*session.historyId), QStringLiteral("quit_early"));
    // Locally the record says quit_early, while the backend row still says active.
    QCOMPARE(
        p.row("session_history", *session.historyId).value("status").toString(), QStringLiteral("active"));
    p.f.stopApp();

    // The relaunch's synchronisation sends the missing end; the row is polled for up to 15 s.
    p.f.startApp();
    QTRY_COMPARE_WITH_TIMEOUT(p.row("session_history", *session.historyId).value("status").toString(),
        QStringLiteral("quit_early"), 15000);
    QCOMPARE(p.historyStatus(*session.historyId), QStringLiteral("quit_early"));
}

void TestAppState::quitWaitsForThePaymentActions()
{
    Program p;
    const Stake stake = p.placeStake(StakeKind::RealMoney);
    p.startPlain(25, stake);
    // Delays one Stripe call by 500 ms; requestQuit has to wait it out.
    p.f.standin().service(
        "POST", "faults", QJsonObject {{"path", "/functions/v1/stripe"}, {"delay_ms", 500}, {"times", 1}});

    p.f.answerAlerts({"Quit Anyway"});
    bool quit = false;
    p.f.app().delegate().setQuitFunction([&quit] { quit = true; });
    p.f.app().delegate().requestQuit();
    // The checks after requestQuit do not poll: the charge and the row must already be done by the
    // time it returns.
    QVERIFY(quit);
    // When the event loop would end, the charge and the row are done.
    QCOMPARE(p.intentStatus(*stake.paymentIntentId), QStringLiteral("succeeded"));
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("forfeited"));
}

void TestAppState::forceQuitNoticeCountsOnlyForfeitedStakes()
{
    Program p;
    // Four stakes: 300 on a plain session (forfeited), 200 on a pomodoro in its last break
    // (returned), 50 already forfeited (not counted again) and 700 of another user (forfeited).
    // The notice total is 300 + 700 = 1000 cents, shown as $10.00.
    const Stake plainStake = p.placeStake(StakeKind::Trial, 300);
    const Stake pomodoroStake = p.placeStake(StakeKind::Trial, 200);
    p.startPlain(25, plainStake);
    // In the break after its last cycle: its stake comes back.
    p.startPomodoro(2, 2, false, pomodoroStake);
    // A stake already settled is not forfeited by the recovery; one of
    // another account (its session outlived a sign-out) is, for that
    // account.
    Stake settled = p.placeStake(StakeKind::Trial, 50);
    resolveStake(p.state(), settled.id, std::nullopt, true, HoldAction::Charge, StakeStatus::Forfeited);
    p.startPlain(25, settled);
    // This stake has no backend row; it is only added to AppState, under a user id that is not the
    // signed-in one.
    Stake otherAccounts;
    otherAccounts.id = newId();
    otherAccounts.userId = QStringLiteral("99999999-0000-4000-8000-000000000000");
    otherAccounts.amountCents = 700;
    otherAccounts.isTrial = true;
    otherAccounts.createdAt = Clock::now();
    p.state().addStake(otherAccounts);
    p.startPlain(25, otherAccounts);
    QVERIFY(p.settle());
    p.settleBlocking();
    QVERIFY(QFile::exists(p.f.app().blocking().dirtyFlagPath()));
    p.f.stopApp();

    p.f.answerAlerts({"OK"});
    p.f.startApp();
    const Alert notice = p.f.shownAlerts().last();
    QCOMPARE(notice.style, Alert::Style::Critical);
    QCOMPARE(notice.informativeText,
        QStringLiteral("The app was closed unexpectedly while sessions were running. "
                       "Your stake of $10.00 has been forfeited."));
    QVERIFY(p.settle());
    QCOMPARE(p.storedStakeStatus(plainStake.id), QStringLiteral("forfeited"));
    QCOMPARE(p.storedStakeStatus(pomodoroStake.id), QStringLiteral("returned"));
    QCOMPARE(p.storedStakeStatus(otherAccounts.id), QStringLiteral("forfeited"));
    // Kept for that account's next sign-in.
    const QList<StakeOperation> waiting = p.f.app().storage().loadStakeJournal().operations;
    QVERIFY(std::any_of(waiting.cbegin(), waiting.cend(),
        [&](const StakeOperation &op) { return sameId(op.stakeId, otherAccounts.id); }));
}

void TestAppState::aSessionStartingDuringTheRecoveryRunsOn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("scheduled") << "scheduled";
    QTest::addRow("repeating") << "repeating";
}

// The recovery decides what was under way and what it keeps with one reading
// of the clock: a session whose start falls while the notice is open is
// neither ended nor dropped, and runs on with its stake.
void TestAppState::aSessionStartingDuringTheRecoveryRunsOn()
{
    QFETCH(QString, kind);
    Program p;
    const Stake stake = p.placeStake(StakeKind::Trial);
    // Under way at the force quit, so that the recovery acts.
    const FocusSession plain = p.startPlain(25);
    // Starts on a whole minute (repeating windows count in minutes), a little
    // over a minute from now.
    QDateTime start = Clock::now().addSecs(120);
    // QTime(h, m) sets the seconds and milliseconds to zero.
    start.setTime(QTime(start.time().hour(), start.time().minute()));
    std::optional<QString> historyId;
    QString id;
    if (kind == QLatin1String("scheduled")) {
        const ScheduledSession session = p.startScheduled(start, start.addSecs(3600), stake);
        historyId = session.historyId;
        id = session.id;
    } else {
        RepeatingSession session;
        session.id = newId();
        session.name = "Mornings";
        session.blocklists = {"Games"};
        session.startTime = start.toString("HH:mm");
        session.endTime = start.addSecs(3600).toString("HH:mm");
        // All seven weekdays, so the window applies whatever the day the test runs.
        session.days = {Weekday::Sunday, Weekday::Monday, Weekday::Tuesday, Weekday::Wednesday,
            Weekday::Thursday, Weekday::Friday, Weekday::Saturday};
        session.createdAt = Clock::now();
        Program::attach(session, stake);
        p.sessions().addSession(session);
        id = session.id;
    }
    QVERIFY(p.settle());
    p.settleBlocking();
    QVERIFY(QFile::exists(p.f.app().blocking().dirtyFlagPath()));
    p.f.stopApp();

    // Relaunched just before the start; the start passes while the notice is open.
    Clock::setNow(start.addMSecs(-500));
    p.f.whileNextAlertOpen([] { Clock::advance(1500); });
    p.f.answerAlerts({"OK"});
    p.f.startApp();
    // One alert only. It speaks of ended sessions and of no stake, because only the unstaked plain
    // session was under way.
    QCOMPARE(p.f.shownAlerts().size(), 1);
    QCOMPARE(p.f.shownAlerts().last().informativeText,
        QStringLiteral("The app was closed unexpectedly while sessions were running. Those sessions have "
                       "been ended."));
    QVERIFY(p.settle());
    QCOMPARE(p.historyStatus(*plain.historyId), QStringLiteral("quit_early"));

    if (kind == QLatin1String("scheduled")) {
        QCOMPARE(p.sessions().scheduledSessions().size(), 1);
        QCOMPARE(p.sessions().scheduledSessions().first().id, id);
        QCOMPARE(p.sessions().scheduledSessions().first().stakeId, std::optional<QString>(stake.id));
        QCOMPARE(p.historyStatus(*historyId), QStringLiteral("active"));
    } else {
        QCOMPARE(p.sessions().repeatingSessions().size(), 1);
        const RepeatingSession kept = p.sessions().repeatingSessions().first();
        QCOMPARE(kept.stakeId, std::optional<QString>(stake.id));
        QVERIFY(!kept.suppressedUntil);
        QVERIFY(kept.isActiveNow());
    }
    // The stake stays authorized, both locally and on the backend.
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("authorized"));
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("authorized"));
}

void TestAppState::aQuitAfterAScheduledEndCompletesIt_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("signal") << "signal";
    QTest::addRow("quit anyway") << "Quit Anyway";
    QTest::addRow("sign-out") << "Sign Out Anyway";
}

// The end time has passed, the tick has not yet come: quitting (or signing
// out) ends the session as its end says before it removes anything.
void TestAppState::aQuitAfterAScheduledEndCompletesIt()
{
    QFETCH(QString, how);
    Program p;
    const Stake stake = p.placeStake(StakeKind::RealMoney);
    // The window began 10 minutes ago and ends 60 s from now, so it is under way and staked.
    const ScheduledSession scheduled
        = p.startScheduled(Clock::now().addSecs(-600), Clock::now().addSecs(60), stake);
    // Something else still runs, so that quitting asks.
    p.startPlain(25);
    QVERIFY(p.settle());
    p.f.app().delegate().setQuitFunction([] {});
    p.f.answerAlerts({how});

    // No event is handled from here to the quit: no tick comes between.
    Clock::advance(2 * 60 * 1000);
    if (how == QLatin1String("signal")) {
        p.f.app().delegate().terminateWithoutAsking();
    } else if (how == QLatin1String("Quit Anyway")) {
        p.f.app().delegate().requestQuit();
        QVERIFY(p.f.app().delegate().isQuitting());
    } else {
        QVERIFY(p.state().signOut());
        QTRY_VERIFY_WITH_TIMEOUT(!p.state().isAuthenticated(), 10000);
    }

    QVERIFY(p.settle());
    QVERIFY(p.sessions().scheduledSessions().isEmpty());
    QCOMPARE(p.historyStatus(*scheduled.historyId), QStringLiteral("completed"));
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("returned"));
    QTRY_COMPARE(p.row("stakes", stake.id).value("status").toString(), QStringLiteral("returned"));
    QCOMPARE(p.intentStatus(*stake.paymentIntentId), QStringLiteral("canceled"));
    QTRY_COMPARE(p.row("session_history", *scheduled.historyId).value("status").toString(),
        QStringLiteral("completed"));
}

// The placement's debit is stored with the profile, and a refund in a later
// run lands on the balance the backend holds.
void TestAppState::aRefundAfterARestartBuildsOnTheBackendsBalance()
{
    Program p;
    // The account starts at kStartingCredits; after placing the stake, the backend and the stored
    // profile both show kStartingCredits − 300.
    QCOMPARE(p.backendCredits(), kStartingCredits);
    const Stake stake = p.placeStake(StakeKind::Trial, 300);
    QCOMPARE(p.backendCredits(), kStartingCredits - 300);
    QCOMPARE(p.f.app().storage().loadUserProfile()->trialCreditsCents, kStartingCredits - 300);
    // The window runs from 1 to 2 minutes ahead. The app is down for all of it, and the launch 5
    // minutes later finds it over.
    p.startScheduled(Clock::now().addSecs(60), Clock::now().addSecs(120), stake);
    QVERIFY(p.settle());
    p.f.app().blocking().cleanupOnQuit();
    p.f.stopApp();

    // The next launch comes after the session's end.
    Clock::advance(5 * 60 * 1000);
    p.f.startApp();
    QVERIFY(p.settle());
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("returned"));
    // The refund builds on the backend's balance: (start − 300) + 300 = start, in memory and in
    // storage as well.
    QCOMPARE(p.backendCredits(), kStartingCredits);
    QCOMPARE(p.state().currentUser()->trialCreditsCents, kStartingCredits);
    QCOMPARE(p.f.app().storage().loadUserProfile()->trialCreditsCents, kStartingCredits);
}

void TestAppState::aFailedPaymentActionFinishesAtTheNextSync_data()
{
    QTest::addColumn<StakeKind>("kind");
    QTest::addColumn<bool>("earlyEnd");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");

    // Release refused: real money expires and its release call fails. Charge refused: real money
    // ended early. Refund refused: a trial stake expires and the PATCH on its credits fails.
    QTest::addRow("release refused") << StakeKind::RealMoney << false << "POST"
                                     << "/functions/v1/stripe";
    QTest::addRow("charge refused") << StakeKind::RealMoney << true << "POST"
                                    << "/functions/v1/stripe";
    QTest::addRow("refund refused") << StakeKind::Trial << false << "PATCH"
                                    << "/rest/v1/platform_credits";
}

// The row is settled first; a failed payment action or refund after it is
// sent again by the next synchronisation, once.
void TestAppState::aFailedPaymentActionFinishesAtTheNextSync()
{
    QFETCH(StakeKind, kind);
    QFETCH(bool, earlyEnd);
    QFETCH(QString, method);
    QFETCH(QString, path);

    Program p;
    const Stake stake = p.placeStake(kind);
    const qint64 creditsBefore = p.backendCredits();
    const FocusSession session = p.startPlain(25, stake);
    QVERIFY(p.settle());
    // Status 500, once, so only the first attempt of that call fails.
    p.addFault(QJsonObject {{"method", method}, {"path", path}, {"status", 500}, {"times", 1}});
    if (earlyEnd) {
        QVERIFY(p.state().endFocusSession(session.id));
    } else {
        Clock::advance(25 * 60 * 1000);
        p.sessions().tick();
    }
    QVERIFY(p.settle());
    const QString settled = earlyEnd ? QStringLiteral("forfeited") : QStringLiteral("returned");
    QCOMPARE(p.storedStakeStatus(stake.id), settled);
    // The row is already settled although the money action after it failed.
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), settled);

    // Two synchronisations: the first finishes the action and the second must not repeat it. A
    // repeat would show, for instance, as a trial balance of creditsBefore + 1000.
    for (int sync = 0; sync < 2; ++sync) {
        QVERIFY(awaitReady(p.state().blocklistSync().syncWithBackend()));
        QVERIFY(p.settle());
        QCOMPARE(p.storedStakeStatus(stake.id), settled);
        p.verifySettled(stake, settled, creditsBefore);
        // Stops at the first failing round, so one failure is not reported twice.
        if (QTest::currentTestFailed())
            return;
    }
}

void TestAppState::aSettlementCutOffFinishesAtTheNextLaunch_data()
{
    QTest::addColumn<StakeKind>("kind");
    QTest::addColumn<bool>("quit");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("holdReply");

    // The charge hangs longer than quitting waits; the process then ends.
    QTest::addRow("charge hangs past the quit")
        << StakeKind::RealMoney << true << "/functions/v1/stripe" << false;
    QTest::addRow("killed while the charge hangs")
        << StakeKind::RealMoney << false << "/functions/v1/stripe" << false;
    QTest::addRow("killed after the charge, before its answer")
        << StakeKind::RealMoney << false << "/functions/v1/stripe" << true;
    QTest::addRow("killed while the refund hangs")
        << StakeKind::Trial << false << "/rest/v1/platform_credits" << false;
    QTest::addRow("killed after the refund, before its answer")
        << StakeKind::Trial << false << "/rest/v1/platform_credits" << true;
}

// The money of a settlement is cut off by the end of the process after its
// row was settled: the next launch finishes it without charging, releasing
// or refunding twice.
void TestAppState::aSettlementCutOffFinishesAtTheNextLaunch()
{
    QFETCH(StakeKind, kind);
    QFETCH(bool, quit);
    QFETCH(QString, path);
    QFETCH(bool, holdReply);

    Program p;
    const Stake stake = p.placeStake(kind);
    const qint64 creditsBefore = p.backendCredits();
    const FocusSession session = p.startPlain(25, stake);
    QVERIFY(p.settle());
    // Real money is charged by an early end, trial credits refunded at expiry.
    const QString settled
        = kind == StakeKind::RealMoney ? QStringLiteral("forfeited") : QStringLiteral("returned");
    // Real money is charged by a POST to the Stripe function, trial credits are refunded by a
    // PATCH on platform_credits.
    const QString method = kind == StakeKind::RealMoney ? QStringLiteral("POST") : QStringLiteral("PATCH");
    // Counts the earlier matching requests, so that the wait below sees exactly the new one.
    const qsizetype sentBefore = p.requestMethods(path).count(method);
    // A delay of 120000 ms is longer than every wait in this test, so the answer never comes
    // before stopApp.
    p.addFault(QJsonObject {
        {"method", method}, {"path", path}, {"delay_ms", 120000}, {"hold_reply", holdReply}, {"times", 1}});
    if (quit) {
        p.f.answerAlerts({"Quit Anyway"});
        p.f.app().delegate().setQuitFunction([] {});
        p.f.app().delegate().requestQuit();
        QVERIFY(p.f.app().delegate().isQuitting());
    } else if (kind == StakeKind::RealMoney) {
        QVERIFY(p.state().endFocusSession(session.id));
    } else {
        Clock::advance(25 * 60 * 1000);
        p.sessions().tick();
    }
    // With hold_reply the wait is for the backend's changed state; without it, for the request's
    // arrival in the log.
    if (holdReply) {
        // The change is made; only its answer is on its way when the process ends.
        if (kind == StakeKind::RealMoney)
            QTRY_COMPARE(p.intentStatus(*stake.paymentIntentId), QStringLiteral("succeeded"));
        else
            QTRY_COMPARE(p.backendCredits(), creditsBefore + kStakeCents);
    } else {
        QTRY_COMPARE(p.requestMethods(path).count(method), sentBefore + 1);
    }
    QCOMPARE(p.storedStakeStatus(stake.id), settled);
    // The process state ends in the middle of the money action, after the stake's row was settled.
    p.f.stopApp();
    QCOMPARE(p.row("stakes", stake.id).value("status").toString(), settled);

    p.f.answerAlerts({"OK"});
    // "OK" is queued in case an alert shows at launch; the synchronisation then finishes the
    // action.
    p.f.startApp();
    QVERIFY(awaitReady(p.state().blocklistSync().syncWithBackend()));
    QVERIFY(p.settle());
    // The money moved exactly once and the journal is empty.
    p.verifySettled(stake, settled, creditsBefore);
}

void TestAppState::quitConfirmation_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("staked");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");
    QTest::addColumn<bool>("quits");

    // No session runs: no alert, and the quit goes ahead.
    QTest::addRow("nothing running") << false << false << ""
                                     << ""
                                     << "" << true;
    QTest::addRow("running, cancelled")
        << true << false << "Cancel"
        << "Active session in progress"
        << "Quitting will unblock all sites and end your active sessions." << false;
    QTest::addRow("staked, quit anyway")
        << true << true << "Quit Anyway"
        << "You will lose your stake!"
        << "You have $7.00 at stake. Quitting now will forfeit your stake and unblock all sites." << true;
}

void TestAppState::quitConfirmation()
{
    QFETCH(bool, running);
    QFETCH(bool, staked);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(bool, quits);

    // Signs in only for the staked row, since placing stakes needs an account.
    Program p(staked);
    if (running && staked) {
        // 500 + 200 = 700 cents, shown as $7.00.
        p.startPlain(25, p.placeStake(StakeKind::RealMoney, 500));
        p.startPomodoro(4, 1, false, p.placeStake(StakeKind::Trial, 200));
    } else if (running) {
        p.startPlain(25);
    } else {
        // Expired but not yet removed, and one still to come: neither runs.
        p.startPlain(1);
        Clock::advance(2 * 60 * 1000);
    }
    QVERIFY(p.settle());
    p.settleBlocking();
    QVERIFY(p.f.app().blocking().isBlocking());

    p.f.answerAlerts({answer});
    bool quit = false;
    p.f.app().delegate().setQuitFunction([&quit] { quit = true; });
    p.f.app().delegate().requestQuit();
    QCOMPARE(quit, quits);
    QCOMPARE(p.f.shownAlerts().size(), running ? 1 : 0);
    if (running) {
        const Alert alert = p.f.shownAlerts().first();
        QCOMPARE(alert.message, message);
        QCOMPARE(alert.informativeText, informative);
        QCOMPARE(alert.buttons, QStringList({"Cancel", "Quit Anyway"}));
        // Index 1 is "Quit Anyway".
        QCOMPARE(alert.destructiveButton, 1);
        QCOMPARE(alert.style, staked ? Alert::Style::Critical : Alert::Style::Warning);
    }
    // The proxy settings are cleaned up only when the quit goes ahead.
    QCOMPARE(p.f.app().delegate().didCleanupProxy(), quits);
    p.settleBlocking();
    QCOMPARE(p.f.app().blocking().isBlocking(), !quits);
    // A quit ends what runs; what only waits for the tick to remove it stays.
    if (running)
        QCOMPARE(p.sessions().activeSessions().isEmpty(), quits);
    // The clean-up at exit does not run a second time.
    p.f.tools().clearInvocations();
    // After a completed quit the termination hook must invoke no tools, which shows the clean-up
    // runs only once.
    p.f.app().delegate().applicationWillTerminate();
    if (quits)
        QVERIFY(p.f.tools().invocations().isEmpty());
}

void TestAppState::endingAStakedSessionAsksOnce()
{
    AppFixture f;
    f.startApp();
    // A second request while the alert shows is refused without an alert.
    bool nested = true;
    // The runner stands in for the shown alert. A second confirm made inside it must return false
    // without another alert, and returning 0 picks the first button, "Cancel".
    f.app().alerts().setRunner([&nested, &f](const Alert &) {
        nested = f.app().appState().confirmEndStakedSession(100, false);
        return 0; // "Cancel"
    });
    QVERIFY(!f.app().appState().confirmEndStakedSession(500, true));
    QVERIFY(!nested);
    // Cancelling the end of a trial stake posts a notification with the amount, $5.00 for 500.
    QCOMPARE(f.notifications(),
        QStringList(
            {"Session Continues|Keep going and stay focused! Your trial stake of $5.00 remains active!"}));

    f.stopApp();
    // The app is restarted with "End Anyway" queued for the next confirmation.
    f.answerAlerts({"End Anyway"});
    f.startApp();
    QVERIFY(f.app().appState().confirmEndStakedSession(500, false));
    const Alert alert = f.shownAlerts().last();
    QCOMPARE(alert.informativeText,
        QStringLiteral("You have $5.00 at stake. Ending this session will forfeit your "
                       "stake and unblock its blocked sites."));
    // The count stays at one: confirming the end posts no notification.
    QCOMPARE(f.notifications().size(), 1);
}

void TestAppState::signUpWithoutSessionDoesNotSignIn()
{
    AppFixture f;
    // With --confirm-signups the backend starts no session on sign-up, so the sign-up yields
    // false.
    QVERIFY(f.startBackend({"--confirm-signups"}));
    f.startApp();
    AppState &state = f.app().appState();
    const auto result = awaitValue(state.signUp("new@example.com", "Secret-password1"));
    QVERIFY(result);
    QVERIFY(!result.value());
    // Leaves time for a late sign-in to show itself; none may.
    QTest::qWait(100);
    QVERIFY(!state.isAuthenticated());
    QVERIFY(!f.app().storage().defaults().contains(StorageService::Keys::userId));
}

void TestAppState::authEvents()
{
    Program p;
    AppState &state = p.state();
    BackendClient &client = p.backend().client();
    const AuthSession session = *client.currentSession();

    // A refreshed token loads the profile and synchronises, like a sign-in.
    p.f.standin().service("DELETE", "requests");
    StdoutCapture out;
    // The signal is emitted on the client directly, as the backend client would send it.
    emit client.authStateChanged(BackendClient::AuthEvent::TokenRefreshed, session);
    QTRY_VERIFY(out.lines().filter("blocklists from Supabase").size() == 1);
    QTRY_VERIFY(out.lines().filter("StatisticsService: Synced").size() == 1);

    // An event without a session other than a sign-out changes nothing.
    emit client.authStateChanged(BackendClient::AuthEvent::UserUpdated, std::nullopt);
    QTest::qWait(50);
    QVERIFY(state.isAuthenticated());

    // A user without an e-mail address leaves no e-mail key.
    AuthSession noEmail = session;
    noEmail.user.email.reset();
    emit client.authStateChanged(BackendClient::AuthEvent::SignedIn, noEmail);
    QTRY_VERIFY(!p.f.app().storage().defaults().contains(StorageService::Keys::userEmail));

    // A list of the user's own, so the sign-out below can show the lists going back to the
    // built-in ones.
    state.createBlocklist("Mine", {"mine.example"});
    emit client.authStateChanged(BackendClient::AuthEvent::SignedOut, std::nullopt);
    QTRY_VERIFY(!state.isAuthenticated());
    QVERIFY(!state.currentUser());
    QCOMPARE(state.blocklists(), defaultBlocklists());
    QVERIFY(!p.f.app().storage().defaults().contains(StorageService::Keys::userId));
}

void TestAppState::signOut()
{
    Program p;
    AppState &state = p.state();
    state.createBlocklist("Mine", {"mine.example"});

    // Cancelled: nothing changes.
    p.startPlain(25);
    p.f.answerAlerts({"Cancel"});
    QVERIFY(!state.signOut());
    QVERIFY(state.isAuthenticated());
    QCOMPARE(p.sessions().activeSessions().size(), 1);
    const Alert alert = p.f.shownAlerts().last();
    QCOMPARE(alert.style, Alert::Style::Warning);
    QCOMPARE(alert.message, QStringLiteral("Active session in progress"));
    QCOMPARE(alert.informativeText,
        QStringLiteral("Signing out will end all active sessions and unblock all sites."));
    QCOMPARE(alert.buttons, QStringList({"Cancel", "Sign Out Anyway"}));
    // Index 1 is "Sign Out Anyway".
    QCOMPARE(alert.destructiveButton, 1);

    // Confirmed: sessions end, the proxy settings go back, the account goes.
    QVERIFY(p.settle());
    p.settleBlocking();
    QVERIFY(p.f.app().blocking().isBlocking());
    p.f.answerAlerts({"Sign Out Anyway"});
    // Confirmed: the sessions end, blocking stops, then the account goes.
    QVERIFY(state.signOut());
    QVERIFY(p.sessions().activeSessions().isEmpty());
    p.settleBlocking();
    QVERIFY(!p.f.app().blocking().isBlocking());
    QTRY_VERIFY(!state.isAuthenticated());
    QVERIFY(!state.currentUser());
    QCOMPARE(state.blocklists(), defaultBlocklists());
    QVERIFY(!p.backend().client().currentSession());

    // Later sessions still block after a sign-out.
    p.startPlain(25);
    p.settleBlocking();
    QVERIFY(p.f.app().blocking().isBlocking());
}

void TestAppState::blocklistMergeAndEditing()
{
    Program p;
    AppState &state = p.state();
    QVERIFY(p.settle());
    // Remote: Games with c.com and a.com, a remote-only list as stored.
    QVERIFY(awaitValue(p.backend().upsertBlocklist(p.userId, "Games", {"c.com", "a.com"})));
    QVERIFY(awaitValue(p.backend().upsertBlocklist(p.userId, "Remote", {"Z.com", "a.com", "a.com"})));
    QVERIFY(awaitValue(p.backend().deleteBlocklist(p.userId, "Shopping")));
    Blocklists local = state.blocklists();
    local["Games"] = {"b.com", "a.com"};
    local.remove("Shopping");
    state.setBlocklists(local);

    awaitReady(state.blocklistSync().syncWithBackend());
    // The merge gives Games the sorted union, keeps the remote-only list exactly as stored, and
    // brings Shopping back with its built-in sites.
    QCOMPARE(state.blocklists().value("Games"), QStringList({"a.com", "b.com", "c.com"}));
    QCOMPARE(state.blocklists().value("Remote"), QStringList({"Z.com", "a.com", "a.com"}));
    QCOMPARE(state.blocklists().value("Shopping"), defaultBlocklists().value("Shopping"));
    QCOMPARE(p.f.app().storage().loadBlocklists(), std::optional<Blocklists>(state.blocklists()));

    // Editing: lower-cased, no duplicate, a missing list created.
    p.f.standin().service("DELETE", "requests");
    // A site added to a missing list is lower-cased and creates that list.
    state.addSite("Example.COM", "New");
    QCOMPARE(state.blocklists().value("New"), QStringList({"example.com"}));
    // Adding the same site again changes nothing and sends nothing.
    state.addSite("example.com", "New");
    QVERIFY(!state.createBlocklist("New", {}));
    // A new list is lower-cased but keeps its duplicates, giving two entries of a.com.
    QVERIFY(state.createBlocklist("Twice", {"A.com", "a.com"}));
    QCOMPARE(state.blocklists().value("Twice"), QStringList({"a.com", "a.com"}));
    // Deleting this built-in name is refused; deleting an unknown name reports success.
    QVERIFY(!state.deleteBlocklist("Social Media"));
    QVERIFY(state.deleteBlocklist("Twice"));
    QVERIFY(state.deleteBlocklist("Nothing by this name"));
    // Sorted, so the order in which the writes go out does not matter.
    const auto writes = [&p] {
        QStringList seen = p.requestMethods("/rest/v1/blocklists");
        seen.sort();
        return seen;
    };
    // One upsert for the added site (not for the repeat), one delete for each
    // deletion; the new list was deleted before its turn to be sent came.
    QTRY_COMPARE(writes(), QStringList({"DELETE", "DELETE", "POST"}));
}

// A synchronisation sends the lists one after another; a site removed or a
// list deleted while it runs is not put back by what it sends later.
void TestAppState::editsDuringASynchronisationStand()
{
    Program p;
    AppState &state = p.state();
    QVERIFY(p.settle());
    QVERIFY(awaitValue(p.backend().upsertBlocklist(p.userId, "Remote", {"r.com"})));
    Blocklists local = state.blocklists();
    local["Zed"] = {"gone.com", "keep.com"};
    local["Zed Two"] = {"z.com"};
    state.setBlocklists(local);

    // The synchronisation's first list is answered late.
    p.f.standin().service("POST", "faults",
        QJsonObject {{"method", "POST"}, {"path", "/rest/v1/blocklists"}, {"delay_ms", 1500}, {"times", 1}});
    const Future<Nothing> sync = state.blocklistSync().syncWithBackend();
    // Once Remote is merged in, the lists are being sent, so the edits below land
    // mid-synchronisation.
    QTRY_VERIFY(state.blocklists().contains("Remote")); // merged; the lists are being sent
    Blocklists edited = state.blocklists();
    edited["Zed"] = {"keep.com"};
    state.setBlocklists(edited);
    // Zed loses gone.com and is persisted, and Zed Two is deleted, while the delayed send is still
    // pending.
    state.persistBlocklist("Zed");
    QVERIFY(state.deleteBlocklist("Zed Two"));
    awaitReady(sync);

    const auto remote = [&p] {
        const auto fetched = awaitValue(p.backend().fetchBlocklists(p.userId));
        return fetched ? fetched.value() : Blocklists();
    };
    // The backend ends up with the edited Zed and without Zed Two, and a further synchronisation
    // keeps it that way locally.
    QTRY_COMPARE(remote().value("Zed"), QStringList({"keep.com"}));
    QVERIFY(!remote().contains("Zed Two"));
    awaitReady(state.blocklistSync().syncWithBackend());
    QCOMPARE(state.blocklists().value("Zed"), QStringList({"keep.com"}));
    QVERIFY(!state.blocklists().contains("Zed Two"));
}

void TestAppState::avatarIsOnlyAWebAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("shown");
    // Only http and https addresses with a host are shown; file, data, host-less and javascript
    // addresses give an empty avatar.
    QTest::addRow("https") << "https://images.example/me.png" << true;
    QTest::addRow("http") << "http://images.example/me.png" << true;
    QTest::addRow("file") << "file:///etc/passwd" << false;
    QTest::addRow("data") << "data:image/png;base64,AAAA" << false;
    QTest::addRow("no host") << "https:///me.png" << false;
    QTest::addRow("javascript") << "javascript:alert(1)" << false;
}

void TestAppState::avatarIsOnlyAWebAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, shown);
    AppFixture f;
    f.startApp();
    UserProfile profile;
    profile.id = newId();
    profile.avatarURL = address;
    // The profile is set directly, with no backend, so only the avatar address decides the result.
    f.app().appState().account().setCurrentUser(profile);
    QCOMPARE(f.app().appState().avatarUrl().isEmpty(), !shown);
}

void TestAppState::openedAddressSignsInOrPrintsTheError()
{
    Program p(false);
    StdoutCapture out;
    // An error in the callback is printed once and signs nobody in.
    awaitReady(p.state().handleOpenUrl(QUrl("tessarwind://auth/callback?error=access_denied")));
    QVERIFY(out.lines().filter("Tessarwind: OAuth callback error: ").size() == 1);
    QVERIFY(!p.state().isAuthenticated());
}

// Ends asked for on the screens other than a plain session's.
void TestAppState::otherEndsSettleAsTheyShould_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("history");
    QTest::addColumn<QString>("stakeStatus");

    // A scheduled session inside its window is quit early and forfeits; one before its start is
    // cancelled, along with its stake.
    QTest::addRow("scheduled, inside its window") << "scheduled now"
                                                  << "quit_early"
                                                  << "forfeited";
    QTest::addRow("scheduled, before its start") << "scheduled later"
                                                 << "cancelled"
                                                 << "cancelled";
    // Repeating sessions get no history record, so the empty history is never compared.
    QTest::addRow("repeating, active now") << "repeating now"
                                           << ""
                                           << "forfeited";
    QTest::addRow("repeating, outside its window") << "repeating later"
                                                   << ""
                                                   << "returned";
    QTest::addRow("repeating, ended early for this window") << "repeating suppressed"
                                                            << ""
                                                            << "returned";
    QTest::addRow("pomodoro, work phase") << "pomodoro work"
                                          << "pomodoro_quit_early"
                                          << "forfeited";
    QTest::addRow("pomodoro, break without penalty-free breaks") << "pomodoro break"
                                                                 << "pomodoro_quit_early"
                                                                 << "forfeited";
    QTest::addRow("pomodoro, the break after its last cycle") << "pomodoro last break"
                                                              << "pomodoro_penalty_free"
                                                              << "returned";
}

void TestAppState::otherEndsSettleAsTheyShould()
{
    QFETCH(QString, kind);
    QFETCH(QString, history);
    QFETCH(QString, stakeStatus);

    Program p;
    const Stake stake = p.placeStake(StakeKind::Trial);
    std::optional<QString> historyId;
    const QDateTime now = Clock::now();
    if (kind.startsWith("scheduled")) {
        ScheduledSession session;
        session.id = newId();
        session.blocklists = {"Games"};
        // "now" starts the window 60 s ago; otherwise it starts an hour ahead.
        session.startTime = kind.endsWith("now") ? now.addSecs(-60) : now.addSecs(3600);
        session.endTime = session.startTime.addSecs(3600);
        session.createdAt = now;
        Program::attach(session, stake);
        session.historyId = p.f.app().statistics().createHistoryRecord(
            "scheduled", 60, session.blocklists, stake.amountCents, true);
        historyId = session.historyId;
        p.sessions().addSession(session);
        QVERIFY(p.state().cancelScheduledSession(session.id));
    } else if (kind.startsWith("repeating")) {
        RepeatingSession session;
        session.id = newId();
        session.name = "Mornings";
        session.blocklists = {"Games"};
        const bool active = !kind.endsWith("later");
        // A window of two hours, from an hour before now or from an hour after now.
        const QTime from = active ? now.time().addSecs(-3600) : now.time().addSecs(3600);
        session.startTime = QString::asprintf("%02d:%02d", from.hour(), from.minute());
        const QTime to = from.addSecs(2 * 3600);
        session.endTime = QString::asprintf("%02d:%02d", to.hour(), to.minute());
        session.days = {Weekday::Sunday, Weekday::Monday, Weekday::Tuesday, Weekday::Wednesday,
            Weekday::Thursday, Weekday::Friday, Weekday::Saturday};
        session.createdAt = now;
        // Suppressed for the current window, so the stake counts as not in use and is returned.
        if (kind.endsWith("suppressed"))
            session.suppressedUntil = now.addSecs(3600);
        Program::attach(session, stake);
        p.sessions().addSession(session);
        QVERIFY(p.state().deleteRepeatingSession(session.id));
    } else {
        const PomodoroSession session
            = p.startPomodoro(4, kind.endsWith("last break") ? 4 : 2, false, stake, kind.endsWith("work"));
        historyId = session.historyId;
        // The stop reads the session as it is at the click.
        p.state().stopPomodoroSession(session.id);
    }
    QVERIFY(p.settle());
    if (historyId)
        QCOMPARE(p.historyStatus(*historyId), history);
    // In every row the stake was trial, so only its local and remote statuses are compared.
    QCOMPARE(p.storedStakeStatus(stake.id), stakeStatus);
    QTRY_COMPARE(p.row("stakes", stake.id).value("status").toString(), stakeStatus);
}

void TestAppState::stakeListEdits()
{
    Program p;
    AppState &state = p.state();
    const Stake stake = p.placeStake(StakeKind::RealMoney);
    QCOMPARE(state.activeStakes(), QList<Stake>({stake}));

    // Replaces both the amount and the payment intent of the active stake.
    state.updateStakeAmount(stake.id, 900, QStringLiteral("pi_new"));
    QCOMPARE(state.activeStakes().first().amountCents, 900);
    QCOMPARE(state.activeStakes().first().paymentIntentId, std::optional<QString>("pi_new"));
    // An unknown id changes nothing.
    state.updateStakeAmount("no-such-stake", 100);
    state.markStakeRemoved("no-such-stake");
    QCOMPARE(state.activeStakes().size(), 1);

    // A stake a session uses is not offered for another.
    const FocusSession session = p.startPlain(25, state.activeStakes().first());
    QCOMPARE(state.activeSessions().size(), 1);
    // Once a session uses the stake it is no longer offered, and it shows in the in-use set.
    QVERIFY(state.availableStakes().isEmpty());
    QCOMPARE(state.stakeIdsInUse(), QSet<QString>({stake.id}));
    Q_UNUSED(session);

    // Marked removed: it leaves the active list, and storage records the status "removed".
    state.markStakeRemoved(stake.id);
    QVERIFY(state.activeStakes().isEmpty());
    QCOMPARE(p.storedStakeStatus(stake.id), QStringLiteral("removed"));
}

void TestAppState::googleSignInThroughTheConsentPage()
{
    Program p(false);
    // The scripted browser walks the consent page through the app's URL router, in place of a real
    // browser.
    ScriptedBrowser browser(p.f.app().urlRouter());
    p.f.app().setUrlOpener(&browser);
    awaitReady(p.state().signInWithGoogle());
    // A non-empty failure is the browser's own description of the step that went wrong.
    QVERIFY2(browser.failure.isEmpty(), qPrintable(browser.failure));
    QTRY_VERIFY(p.state().isAuthenticated());
    QTRY_COMPARE(
        p.state().currentUser().value_or(UserProfile()).email, QStringLiteral("google.user@example.com"));
    // The first name comes from the Google profile's name.
    QCOMPARE(p.state().currentUser()->firstName(), QStringLiteral("Google"));
}

void TestAppState::confirmStakeAsksWithTheAmount()
{
    AppFixture f;
    f.startApp();
    // The two queued answers are used in order: the first confirm gets "Cancel" and returns false,
    // the second gets "Confirm".
    f.answerAlerts({"Cancel", "Confirm"});
    QVERIFY(!f.app().appState().confirmStake(1250));
    QVERIFY(f.app().appState().confirmStake(1250));
    const Alert alert = f.shownAlerts().first();
    QCOMPARE(alert.style, Alert::Style::Informational);
    QCOMPARE(alert.message, QStringLiteral("Confirm Stake"));
    // $12.50 is 1250 cents written as dollars.
    QCOMPARE(alert.informativeText,
        QStringLiteral("You have $12.50 at stake. If you end this session early, quit the app, or shut down "
                       "your computer, your stake will be forfeited. Complete the session to get it back!"));
    // Here "Confirm" comes first, before "Cancel".
    QCOMPARE(alert.buttons, QStringList({"Confirm", "Cancel"}));
}

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
