// AppState as the program builds it: start-up from a seeded store, the ends
// of sessions with their stakes and history against the backend stand-in,
// quitting, the force-quit recovery, the account and synchronisation.

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"
#include "support/AppFixture.h"
#include "support/Await.h"
#include "support/StdoutCapture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

enum class StakeKind { None, Trial, RealMoney };
enum class End { Expiry, Completion, EarlyEnd, PenaltyFreeBreak, Quit, ForceQuitRecovery };

constexpr qint64 kStakeCents = 500;
constexpr qint64 kStartingCredits = SupabaseService::kStartingCreditsCents;

// A program with a signed-in user and helpers to start sessions the way the
// session screens do.
class Program
{
public:
    explicit Program(bool signIn = true)
    {
        Clock::setNow(QDateTime::currentDateTime());
        QVERIFY(f.startBackend());
        f.startApp();
        if (signIn) {
            userId = f.signIn();
            QVERIFY(!userId.isEmpty());
            // The profile (and with it the credits) is loaded after sign-in.
            QVERIFY(QTest::qWaitFor([this] { return state().currentUser().has_value(); }, 10000));
        }
    }
    ~Program() { Clock::reset(); }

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
        if (kind == StakeKind::RealMoney) {
            const QJsonObject card
                = f.standin().service("POST", "payment-methods", QJsonObject{{"user_id", userId}}).json().toObject();
            const auto intent = awaitValue(backend().callEdgeFunction(
                "create-payment-intent",
                {{"amount_cents", QString::number(cents)}, {"payment_method_id", card.value("id").toString()}}));
            if (!intent)
                qFatal("no payment intent: %s", qPrintable(intent.error().description()));
            stake.paymentIntentId = intent.value().value("paymentIntentId");
        }
        if (kind == StakeKind::Trial) {
            awaitValue(state().adjustTrialCredits(-cents, userId));
        }
        const auto id = awaitValue(backend().createStake(userId, stake.paymentIntentId, cents, stake.isTrial));
        if (!id)
            qFatal("no stake row: %s", qPrintable(id.error().description()));
        stake.id = id.value();
        state().addStake(stake);
        return stake;
    }

    template <typename Session>
    static void attach(Session &session, const std::optional<Stake> &stake)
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
        session.expiresAt = session.startedAt.addSecs(minutes * 60);
        attach(session, stake);
        session.historyId = f.app().statistics().createHistoryRecord(
            "focus", minutes, session.blocklists, stake ? stake->amountCents : 0, stake && stake->isTrial);
        sessions().appendActiveSession(session);
        f.app().storage().saveActiveSessions(sessions().activeSessions());
        sessions().applyBlockingForAllSessions(state().blocklists());
        return session;
    }

    // A pomodoro of `cycles` cycles of one minute's work and one minute's
    // break, moved to the break of cycle `breakOfCycle`.
    PomodoroSession startPomodoro(qint64 cycles, qint64 breakOfCycle, bool penaltyFreeBreaks,
                                  const std::optional<Stake> &stake = std::nullopt)
    {
        PomodoroSession session;
        session.id = newId();
        session.blocklists = {"Games"};
        session.workTimeMinutes = 1;
        session.breakTimeMinutes = 1;
        session.totalCycles = cycles;
        session.currentCycle = breakOfCycle;
        session.isWorkPhase = false;
        session.penaltyFreeBreaks = penaltyFreeBreaks;
        session.startTime = Clock::now();
        session.currentPhaseStartTime = Clock::now();
        session.currentPhaseEndTime = Clock::now().addSecs(60);
        attach(session, stake);
        session.historyId = f.app().statistics().createHistoryRecord(
            "pomodoro", cycles, session.blocklists, stake ? stake->amountCents : 0, stake && stake->isTrial);
        sessions().appendPomodoroSession(session);
        f.app().storage().savePomodoroSessions(sessions().pomodoroSessions());
        return session;
    }

    QString historyStatus(const QString &id) const
    {
        for (const SessionHistoryRecord &record : f.app().storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>())) {
            if (record.id == id)
                return record.status;
        }
        return {};
    }

    QString storedStakeStatus(const QString &id) const
    {
        for (const Stake &stake : f.app().storage().loadStakes().value_or(QList<Stake>())) {
            if (stake.id == id)
                return stake.status.rawValue();
        }
        return {};
    }

    QJsonObject row(const QString &table, const QString &id) const
    {
        for (const QJsonValue &value : f.standin().service("GET", "rows/" + table).json().toArray()) {
            if (value.toObject().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
                return value.toObject();
        }
        return {};
    }

    QString intentStatus(const QString &id) const
    {
        const QJsonArray intents = f.standin().service("GET", "payments").json().toObject().value("payment_intents").toArray();
        for (const QJsonValue &value : intents) {
            if (value.toObject().value("id").toString() == id)
                return value.toObject().value("status").toString();
        }
        return {};
    }

    qint64 backendCredits() const
    {
        for (const QJsonValue &value : f.standin().service("GET", "rows/platform_credits").json().toArray()) {
            if (value.toObject().value("user_id").toString().compare(userId, Qt::CaseInsensitive) == 0)
                return value.toObject().value("trial_credits_cents").toInteger();
        }
        return -1;
    }

    bool settle() { return state().waitForBackendWork(15000); }

    AppFixture f;
    QString userId;
};

} // namespace

class TestAppState : public QObject
{
    Q_OBJECT

private slots:
    void firstLaunchShowsAndSavesTheBuiltInLists();
    void sessionEndsSettleHistoryAndStakes_data();
    void sessionEndsSettleHistoryAndStakes();
};

void TestAppState::firstLaunchShowsAndSavesTheBuiltInLists()
{
    AppFixture f;
    f.startApp();
    AppState &state = f.app().appState();
    QCOMPARE(state.blocklists(), defaultBlocklists());
    QCOMPARE(f.app().storage().loadBlocklists(), std::optional<Blocklists>(defaultBlocklists()));
    QVERIFY(state.activeStakes().isEmpty());
    QVERIFY(!state.currentUser());
    QVERIFY(!state.isAuthenticated());
    QCOMPARE(AppState::shared(), &state);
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
    } kinds[] = {{"no stake", StakeKind::None}, {"trial", StakeKind::Trial}, {"real money", StakeKind::RealMoney}};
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
    const qint64 creditsBefore = p.backendCredits();
    QCOMPARE(p.state().activeStakes().size(), stake ? 1 : 0);

    QString historyId;
    const bool pomodoro = end == End::Completion || end == End::PenaltyFreeBreak;
    if (pomodoro) {
        const PomodoroSession session
            = p.startPomodoro(2, end == End::Completion ? 2 : 1, end == End::PenaltyFreeBreak, stake);
        historyId = *session.historyId;
        if (end == End::Completion) {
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
            p.f.answerAlerts({"Quit Anyway"});
            p.f.app().delegate().setQuitFunction([] {});
            p.f.app().delegate().requestQuit();
            QVERIFY(p.f.app().delegate().isQuitting());
            break;
        case End::ForceQuitRecovery: {
            // The program ends without its clean-up, leaving the flag behind.
            QVERIFY(p.settle());
            const QString flag = p.f.app().blocking().dirtyFlagPath();
            QTRY_VERIFY(QFile::exists(flag));
            p.f.stopApp();
            QVERIFY(QFile::exists(flag));
            p.f.answerAlerts({"OK"});
            p.f.startApp();
            QCOMPARE(p.f.shownAlerts().last().message, QStringLiteral("App was force-quit with active sessions"));
            QVERIFY(p.state().activeSessions().isEmpty());
            QCOMPARE(p.f.app().storage().loadActiveSessions(), std::optional<QList<FocusSession>>(QList<FocusSession>()));
            break;
        }
        default:
            break;
        }
    }

    QVERIFY(p.settle());
    QCOMPARE(p.historyStatus(historyId), history);
    QTRY_COMPARE(p.row("session_history", historyId).value("status").toString(), history);
    QVERIFY(p.state().activeStakes().isEmpty());
    if (!stake)
        return;
    QCOMPARE(p.storedStakeStatus(stake->id), stakeStatus);
    QTRY_COMPARE(p.row("stakes", stake->id).value("status").toString(), stakeStatus);
    const bool returned = stakeStatus == QLatin1String("returned");
    if (kind == StakeKind::RealMoney)
        QCOMPARE(p.intentStatus(*stake->paymentIntentId), returned ? QStringLiteral("canceled") : QStringLiteral("succeeded"));
    if (kind == StakeKind::Trial) {
        QCOMPARE(p.backendCredits(), creditsBefore + (returned ? kStakeCents : 0));
        QCOMPARE(p.state().currentUser()->trialCreditsCents, p.backendCredits());
    }
}

QTEST_GUILESS_MAIN(TestAppState)
#include "tst_appstate.moc"
