/*
 * Tests the Commitment tab's view-model, CommitmentViewModel, through an AppFixture that runs the
 * app against a backend whose request log, table rows and payment intents the test reads and
 * shapes through standin().service. init builds a fresh fixture for every test function and data
 * row, and cleanup tears it down, so nothing carries between rows. The helpers sign in, wait for
 * the first synchronisation to settle and then clear the request log. Later checks on moneyCalls
 * and requestSeen therefore see only what the test itself set off. Faults added with addFault make
 * chosen requests fail, answer late or pass through, and the tests then check screen texts, model
 * roles, stored rows and the order of the money calls.
 */
#include "app/AppState.h"
#include "app/StakeDesk.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "model/Money.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/UrlOpener.h"
#include "platform/UrlRouter.h"
#include "services/StatisticsService.h"
#include "services/StripeService.h"
#include "services/SupabaseService.h"
#include "support/AppFixture.h"
#include "support/Await.h"
#include "support/ScriptedBrowser.h"
#include "support/StdoutCapture.h"
#include "ui/UiContext.h"
#include "ui/account/ActiveStakesModel.h"
#include "ui/account/CommitmentViewModel.h"
#include "ui/account/HistoryListModel.h"
#include "ui/account/StatisticsViewModel.h"
#include "ui/main/ActiveSessionsModel.h"
#include "ui/main/FocusSessionForm.h"
#include "ui/main/KeyedRowsModel.h"
#include "ui/main/MenuBarModel.h"
#include "ui/main/ScheduledSessionForm.h"
#include "ui/main/ScheduledSessionsModel.h"
#include "ui/main/SessionTexts.h"
#include "ui/main/StakeSelection.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>

// The Commitment tab's view-model against the backend stand-in: stakes
// placed, edited and removed with trial credits and real money, the card
// set-up page, and the faults that must leave nothing half-done.
class TestCommitment : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test: fixing the zone to UTC and the default locale to US English
    // makes the formatted amounts such as "1,000" and "$5" compare the same on any machine.
    void initTestCase();
    // A QVERIFY failing here fails the test about to run, so no test body runs without a backend.
    void init();
    // UiContext is cleared before the fixture goes, so the shared context holds no pointer into
    // the app that reset destroys. Clock::reset undoes the Clock::setNow a session test may have
    // left, and the user id is cleared for the next row.
    void cleanup();

    // Each function with a _data companion runs once per row. Each row gets its own init and
    // cleanup, so it starts signed out with a new backend.
    void signedOutScreenAsksNothing();
    void amountFieldShowsWhatTheButtonPlaces_data();
    void amountFieldShowsWhatTheButtonPlaces();
    void trialStakePlaced_data();
    void trialStakePlaced();
    void placementRefusedBeforeAnyMoneyMoves_data();
    void placementRefusedBeforeAnyMoneyMoves();
    void userWithoutCreditsReachesRealMoney();
    void cardSetUpThroughThePage_data();
    void cardSetUpThroughThePage();
    void cardSetUpWithoutABrowser();
    void cardSetUpWaitEndsFromItsButton();
    void changePressedAgainStartsASecondSetUp();
    void newestCardSetUpOutcomeIsTheOneShown_data();
    void newestCardSetUpOutcomeIsTheOneShown();
    void cardFollowsTheUserSignedInOnTheScreen();
    void cardLoadsUntilTheSignedInUserIsKnown_data();
    void cardLoadsUntilTheSignedInUserIsKnown();
    void pageFinishedAfterItsWaitEndedShowsTheCard();
    void realMoneyStakeHeldEditedAndRemoved();
    void failedPlacementLeavesNothingHalfDone_data();
    void failedPlacementLeavesNothingHalfDone();
    void failedCardRemovalKeepsTheCard_data();
    void failedCardRemovalKeepsTheCard();
    void stakeInFlightCannotBeSavedOrRemovedAgain();
    void stakeWorkInFlightEndsBeforeWhatItUses();
    void failedRowUpdateReleasesTheNewHold();
    void trialEditsMoveCredits();
    void editedStakeShownAndRecordedByItsSession_data();
    void editedStakeShownAndRecordedByItsSession();
    void stakeEditedElsewhereWhileItsSessionRuns_data();
    void stakeEditedElsewhereWhileItsSessionRuns();
    void editFieldShowsWhatSaveStores_data();
    void editFieldShowsWhatSaveStores();
    void failedRemovalFinishesAtTheNextSync_data();
    void failedRemovalFinishesAtTheNextSync();

private:
    AppState &state() const { return m_fixture->app().appState(); }
    QString signIn();
    void signOut();
    std::unique_ptr<CommitmentViewModel> showScreen();
    // Appends each card state the screen tells of when it differs from the
    // last one in shown.
    void recordCardStates(CommitmentViewModel &screen, QStringList &shown);
    void setCredits(qint64 cents);
    void putCardOnFile();
    void addFault(const QJsonObject &fault) { m_fixture->standin().service("POST", "faults", fault); }
    void clearRequests() { m_fixture->standin().service("DELETE", "requests"); }
    // A browser launcher in the temporary home running these shell lines.
    QString xdgOpen(const QString &lines) const;
    bool requestSeen(const QString &method, const QString &path, const QString &queryPart) const;
    // The requests that move money or write stakes and credits, in order:
    // "stripe:<action>", "POST stakes", "PATCH stakes", "PATCH platform_credits".
    QStringList moneyCalls() const;
    QList<QJsonObject> intents() const;
    QList<QJsonObject> rows(const QString &table) const;
    Stake onlyActiveStake() const;
    void placeAndWait(CommitmentViewModel &screen, bool realMoney, const QString &amount);
    void waitUntilIdle(const QString &stakeId);
    // The stored history record with this id.
    std::optional<SessionHistoryRecord> recordOnFile(const QString &id) const;

    // Owned per test: created in init and destroyed in cleanup. Its app(), standin() and home()
    // give the running program, the backend's test service and a temporary home directory.
    std::unique_ptr<AppFixture> m_fixture;
    // The id the last signIn returned. setCredits and putCardOnFile address the backend with it,
    // so they need a signed-in test.
    QString m_userId;
};

void TestCommitment::initTestCase()
{
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestCommitment::init()
{
    m_fixture = std::make_unique<AppFixture>();
    QVERIFY(m_fixture->startBackend());
    m_fixture->startApp();
}

void TestCommitment::cleanup()
{
    UiContext::setApp(nullptr);
    m_fixture.reset();
    Clock::reset();
    m_userId.clear();
}

// Writes a #!/bin/sh script named xdg-open into the fixture's home and returns its path for a
// SystemBrowserOpener. It returns an empty string if the file cannot be opened for writing.
QString TestCommitment::xdgOpen(const QString &lines) const
{
    const QString program = m_fixture->home().filePath("xdg-open");
    QFile script(program);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\n" + lines.toUtf8() + '\n');
    script.close();
    // Without the owner's execute bit the script could not be started as a program. Group and
    // others get no access.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return program;
}

// Returns an empty string whenever one of its three waits times out, which is why every test wraps
// it in QVERIFY(!signIn().isEmpty()).
QString TestCommitment::signIn()
{
    m_userId = m_fixture->signIn();
    // The fixture's sign-in returns before AppState has loaded the profile; the tests read
    // currentUser() straight after, so it has to be there first.
    if (!QTest::qWaitFor([this] { return state().currentUser().has_value(); }, 10000))
        return {};
    // The synchronisation that the sign-in started settles first: it ends
    // with the fetch of the active stakes.
    const auto synchronised = [this] {
        return !state().blocklistSync().isSynchronising()
            && requestSeen("GET", "/rest/v1/stakes", "status=eq.authorized");
    };
    // The request log is searched for the stakes fetch that ends the sync; a query part is
    // matched, so other parameters on that request do not matter.
    if (!QTest::qWaitFor(synchronised, 10000))
        return {};
    // Drains any backend work the sync queued. Its result is not checked; a late request would
    // only show up in the log cleared next.
    m_fixture->app().appState().waitForBackendWork(5000);
    // From here the request log holds only what the test does, which moneyCalls comparisons
    // against short exact lists depend on.
    clearRequests();
    return m_userId;
}

void TestCommitment::signOut()
{
    QVERIFY(state().signOut());
    // Both conditions are awaited because the authenticated flag and the current user are cleared
    // separately.
    QTRY_VERIFY_WITH_TIMEOUT(!state().isAuthenticated() && !state().currentUser(), 10000);
}

// The view model has no parent and is owned by the returned pointer. appear() starts the card
// load, and the wait ends when loading stops; signed out, it is not loading, so this returns at
// once. A timeout only warns, so the test's own checks on cardState then report the problem.
std::unique_ptr<CommitmentViewModel> TestCommitment::showScreen()
{
    auto screen = std::make_unique<CommitmentViewModel>(m_fixture->app(), nullptr);
    screen->appear();
    if (!QTest::qWaitFor([&screen] { return !screen->isLoadingCard(); }, 10000))
        qWarning("the card on file did not load");
    return screen;
}

// Collapses runs of equal states so tests compare transitions, not the number of changed signals.
// Example: changed fired with "card", "card", "loading" after shown = {"card"} leaves {"card",
// "loading"}.
void TestCommitment::recordCardStates(CommitmentViewModel &screen, QStringList &shown)
{
    // The lambda holds references to screen and shown. The connection ends when either the screen
    // or the test object is destroyed, so shown must outlive the screen.
    connect(&screen, &CommitmentViewModel::changed, this, [&screen, &shown] {
        if (shown.isEmpty() || shown.last() != screen.cardState())
            shown.append(screen.cardState());
    });
}

// Sets the credits on the backend row and on the in-memory profile. The profile otherwise keeps
// the value loaded at sign-in. A failed backend write fails the test at the QVERIFY.
void TestCommitment::setCredits(qint64 cents)
{
    QVERIFY(
        awaitValue(m_fixture->app().backend().updateTrialCredits(m_userId, cents, SupabaseService::kPlatform))
            .ok());
    UserProfile user = *state().currentUser();
    user.trialCreditsCents = cents;
    state().account().setCurrentUser(user);
}

// Adds a payment method for m_userId on the test service. The tests afterwards expect a "card"
// state showing "Visa •••• 4242"; 201 is the status the service answers a created method with.
void TestCommitment::putCardOnFile()
{
    const auto added
        = m_fixture->standin().service("POST", "payment-methods", QJsonObject {{"user_id", m_userId}});
    QCOMPARE(added.status, 201);
}

// Reads the whole request log on every call. The method and path must match exactly, while
// queryPart only has to occur in the query string, e.g. "status=eq.authorized".
bool TestCommitment::requestSeen(const QString &method, const QString &path, const QString &queryPart) const
{
    const QJsonArray log = m_fixture->standin().service("GET", "requests").json()["requests"].toArray();
    return std::any_of(log.begin(), log.end(), [&](const QJsonValue &request) {
        return request["method"].toString() == method && request["path"].toString() == path
            && request["query"].toString().contains(queryPart);
    });
}

// GET on stakes is left out because reads move nothing. Only PATCH counts for platform_credits.
// Payment-function calls are named by the "action" in their JSON body. Example: an edit of a
// real-money stake gives ["stripe:get-payment-method", "stripe:create-payment-intent", "PATCH
// stakes", "stripe:complete-stake"].
QStringList TestCommitment::moneyCalls() const
{
    QStringList calls;
    const QJsonArray log = m_fixture->standin().service("GET", "requests").json()["requests"].toArray();
    for (const QJsonValue &value : log) {
        const QJsonObject request = value.toObject();
        const QString method = request["method"].toString();
        const QString path = request["path"].toString();
        if (path == "/functions/v1/stripe")
            calls.append("stripe:" + request["body"]["action"].toString());
        else if (path == "/rest/v1/stakes" && method != "GET")
            calls.append(method + " stakes");
        else if (path == "/rest/v1/platform_credits" && method == "PATCH")
            calls.append("PATCH platform_credits");
    }
    return calls;
}

namespace {

// Turns a JSON array into its objects in order. A value that is not an array yields an empty list,
// and elements that are not objects become empty QJsonObjects.
QList<QJsonObject> objects(const QJsonValue &array)
{
    QList<QJsonObject> list;
    for (const QJsonValue value : array.toArray())
        list.append(value.toObject());
    return list;
}

} // namespace

// The payment intents the test service holds, in the order it lists them. The tests take [0] as
// the first hold made and [1] as the second.
QList<QJsonObject> TestCommitment::intents() const
{
    return objects(m_fixture->standin().service("GET", "payments").json()["payment_intents"]);
}

// All rows of one table on the test service. Callers use first() and so need at least one row.
QList<QJsonObject> TestCommitment::rows(const QString &table) const
{
    return objects(m_fixture->standin().service("GET", "rows/" + table).json());
}

// qFatal ends the whole run instead of failing one test, since the function must return a Stake
// and has none to give.
Stake TestCommitment::onlyActiveStake() const
{
    const QList<Stake> &stakes = state().activeStakes();
    if (stakes.size() != 1)
        qFatal("expected one active stake, found %d", int(stakes.size()));
    return stakes.first();
}

// The mode is chosen before the amount is typed, as a user would. The wait ends whether the stake
// was placed or refused, so callers read the outcome from stakeError().
void TestCommitment::placeAndWait(CommitmentViewModel &screen, bool realMoney, const QString &amount)
{
    realMoney ? screen.selectRealMoney() : screen.selectTrial();
    screen.setStakeAmountText(amount);
    screen.placeStake();
    QTRY_VERIFY_WITH_TIMEOUT(!screen.isPlacingStake(), 15000);
}

// Waits on the StakeDesk's per-stake busy flag rather than on the screen. saveStakeEdit closes the
// editor at once while the edit is still running.
void TestCommitment::waitUntilIdle(const QString &stakeId)
{
    StakeDesk &operations = m_fixture->app().stakeDesk();
    QTRY_VERIFY_WITH_TIMEOUT(!operations.isBusy(stakeId), 15000);
}

// A failed history load is treated as an empty history, so the result is then nullopt rather than
// an error.
std::optional<SessionHistoryRecord> TestCommitment::recordOnFile(const QString &id) const
{
    const auto history
        = m_fixture->app().storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>());
    const auto found = std::find_if(history.cbegin(), history.cend(),
        [&id](const SessionHistoryRecord &record) { return record.id == id; });
    return found == history.cend() ? std::optional<SessionHistoryRecord>() : *found;
}

void TestCommitment::signedOutScreenAsksNothing()
{
    // No sign-in: the screen starts in the "signedOut" state with no mode selector and a disabled
    // place button.
    auto screen = showScreen();
    QCOMPARE(screen->cardState(), QStringLiteral("signedOut"));
    QVERIFY(!screen->isLoadingCard());
    QVERIFY(!screen->modeSelectorShown());
    QVERIFY(!screen->placeButtonEnabled());
    // Each action is tried while signed out. Only placing reports anything, and card set-up never
    // starts.
    screen->placeStake();
    QCOMPARE(screen->stakeError(), QStringLiteral("Please sign in first."));
    screen->addCard();
    screen->removeCard();
    QVERIFY(!screen->isAddingCard());
    // A call of the program's own to the payment function, sent after them
    // and answered: whatever the screen had sent went out before it.
    QVERIFY(awaitReady(m_fixture->app().backend().getPaymentMethod()));
    // Only the program's own look-up appears in the log, so neither addCard nor removeCard sent a
    // payment call.
    QCOMPARE(moneyCalls(), QStringList {"stripe:get-payment-method"});
}

void TestCommitment::amountFieldShowsWhatTheButtonPlaces_data()
{
    // What the user types into the amount field before the preset or the leaving.
    QTest::addColumn<QString>("typed");
    // A preset picked after typing; 0 leaves the field instead.
    QTest::addColumn<int>("preset");
    // field is the expected field text afterwards, button the expected place-button label.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("button");
    // An empty field replaced by preset 5 reads "5".
    QTest::addRow("preset equal to a cleared amount") << "" << 5 << "5"
                                                      << "Place $5 Trial Stake";
    QTest::addRow("preset equal to an amount not read") << "5x" << 5 << "5"
                                                        << "Place $5 Trial Stake";
    QTest::addRow("another preset") << "" << 10 << "10"
                                    << "Place $10 Trial Stake";
    QTest::addRow("typed amount stays as typed") << "12" << -1 << "12"
                                                 << "Place $12 Trial Stake";
    QTest::addRow("cleared field left") << "" << 0 << "5"
                                        << "Place $5 Trial Stake";
    // The field is regrouped by the US English locale set in initTestCase, while the button label
    // shows the plain number, "$1000".
    QTest::addRow("field left with a large amount") << "1000" << 0 << "1,000"
                                                    << "Place $1000 Trial Stake";
}

void TestCommitment::amountFieldShowsWhatTheButtonPlaces()
{
    QFETCH(QString, typed);
    QFETCH(int, preset);
    QFETCH(QString, field);
    QFETCH(QString, button);
    CommitmentViewModel screen(m_fixture->app(), nullptr);
    screen.setStakeAmountText(typed);
    QCOMPARE(screen.stakeAmountText(), typed);
    // The spy starts after the typed text is set, so it counts only what picking a preset or
    // leaving the field emits.
    QSignalSpy changed(&screen, &CommitmentViewModel::changed);
    // A preset of -1 does neither: the field keeps exactly what was typed.
    if (preset > 0)
        screen.pickPreset(preset);
    else if (preset == 0)
        screen.finishStakeAmountEditing();
    QCOMPARE(screen.stakeAmountText(), field);
    QCOMPARE(screen.placeButtonText(), button);
    // changed is expected exactly when the field text moved. Only "typed amount stays as typed"
    // keeps "12" unchanged; "5x" becoming "5" must emit.
    QCOMPARE(changed.isEmpty(), field == typed);
}

void TestCommitment::trialStakePlaced_data()
{
    QTest::addColumn<QString>("amount");
    QTest::addColumn<qint64>("creditsLeft");
    // A new user has 500 trial cents (checked below). $3 leaves 200 and $5 leaves 0.
    QTest::addRow("part of the credits") << "3" << qint64(200);
    QTest::addRow("all the credits") << "5" << qint64(0);
}

void TestCommitment::trialStakePlaced()
{
    QFETCH(QString, amount);
    QFETCH(qint64, creditsLeft);
    QVERIFY(!signIn().isEmpty());
    QCOMPARE(state().currentUser()->trialCreditsCents, 500);

    auto screen = showScreen();
    // Drops whatever showing the screen sent, so the money calls compared below are the
    // placement's alone.
    clearRequests();
    // Checks that the active-stakes model keeps its row signals consistent while the placed stake
    // is inserted.
    QAbstractItemModelTester tester(&screen->activeStakesModel());
    QVERIFY(screen->modeSelectorShown());
    QCOMPARE(screen->creditsText(), QStringLiteral("$5"));
    screen->setStakeAmountText(amount);
    QCOMPARE(screen->placeButtonText(), QStringLiteral("Place $%1 Trial Stake").arg(amount));
    screen->placeStake();
    // The placing flag, the "Authorizing..." label and the disabled button are all set by
    // placeStake itself, before any reply arrives.
    QVERIFY(screen->isPlacingStake());
    QCOMPARE(screen->placeButtonText(), QStringLiteral("Authorizing..."));
    QVERIFY(!screen->placeButtonEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isPlacingStake(), 15000);

    QCOMPARE(screen->stakeError(), QString());
    QCOMPARE(state().currentUser()->trialCreditsCents, creditsLeft);
    // The local profile and the credits row on the backend must agree after the placement.
    QCOMPARE(rows("platform_credits").first()["trial_credits_cents"].toInteger(), creditsLeft);
    // The credits are taken before the row that they pay for.
    QCOMPARE(moneyCalls(), QStringList({"PATCH platform_credits", "POST stakes"}));

    const Stake stake = onlyActiveStake();
    QVERIFY(stake.isTrial);
    // Whole dollars become cents: "3" is stored as 300.
    QCOMPARE(stake.amountCents, amount.toLongLong() * 100);
    QVERIFY(!stake.paymentIntentId);
    const QJsonObject row = rows("stakes").first();
    QCOMPARE(row["id"].toString(), stake.id);
    QCOMPARE(row["status"].toString(), QStringLiteral("authorized"));
    QCOMPARE(row["is_trial"].toBool(), true);
    QCOMPARE(row["platform"].toString(), QStringLiteral("mac"));
    // A trial stake carries no hold: the column may be null or left out of the row.
    QVERIFY(row["payment_intent_id"].isNull() || row["payment_intent_id"].isUndefined());

    const ActiveStakesModel &listed = screen->activeStakesModel();
    QCOMPARE(listed.rowCount(), 1);
    const QModelIndex first = listed.index(0);
    // The list shows dollars with cents, e.g. "$3.00" for the stake placed as "3".
    QCOMPARE(first.data(ActiveStakesModel::AmountTextRole).toString(), QStringLiteral("$%1.00").arg(amount));
    QCOMPARE(first.data(ActiveStakesModel::BadgeRole).toString(), QStringLiteral("Authorized"));
    QVERIFY(first.data(ActiveStakesModel::IsTrialRole).toBool());
    // The form keeps its amount and mode.
    QCOMPARE(screen->stakeAmount(), amount.toLongLong());
    QVERIFY(screen->useTrialCredits());
}

void TestCommitment::placementRefusedBeforeAnyMoneyMoves_data()
{
    QTest::addColumn<bool>("realMoney");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("calls");

    // Every refusal comes with its message, and no money call or stake write is sent.
    QTest::addRow("nothing") << false << "0"
                             << "Minimum stake is $1." << QStringList();
    QTest::addRow("a negative amount") << true << "-3"
                                       << "Minimum stake is $1." << QStringList();
    QTest::addRow("more than the credits")
        << false << "6"
        << "Not enough trial credits. Switch to Real Money or lower the amount." << QStringList();
    // Only this refusal needs the backend: a card look-up finds none before any hold is asked for.
    QTest::addRow("real money without a card")
        << true << "5"
        << "No payment method on file. Add a card first." << QStringList {"stripe:get-payment-method"};
}

void TestCommitment::placementRefusedBeforeAnyMoneyMoves()
{
    QFETCH(bool, realMoney);
    QFETCH(QString, amount);
    QFETCH(QString, message);
    QFETCH(QStringList, calls);
    QVERIFY(!signIn().isEmpty());

    auto screen = showScreen();
    // The card loaded by showing the screen is cleared from the log, so a refusal must leave it
    // empty, or hold only the look-up of the last row.
    clearRequests();
    placeAndWait(*screen, realMoney, amount);
    QCOMPARE(screen->stakeError(), message);
    QVERIFY(state().activeStakes().isEmpty());
    // Refusals leave the 500 trial cents untouched, also in the trial rows.
    QCOMPARE(state().currentUser()->trialCreditsCents, 500);
    QCOMPARE(moneyCalls(), calls);
}

void TestCommitment::userWithoutCreditsReachesRealMoney()
{
    QVERIFY(!signIn().isEmpty());
    // With no credits the mode selector still shows, reading "$0", so the user can still switch to
    // real money.
    setCredits(0);
    putCardOnFile();

    auto screen = showScreen();
    QVERIFY(screen->modeSelectorShown());
    QCOMPARE(screen->creditsText(), QStringLiteral("$0"));
    screen->selectRealMoney();
    QCOMPARE(screen->modeNote(), QStringLiteral("Your card will be authorized (held, not charged)."));
    placeAndWait(*screen, true, "5");
    QCOMPARE(screen->stakeError(), QString());
    QVERIFY(!onlyActiveStake().isTrial);
    // The real-money placement made exactly one hold on the test service.
    QCOMPARE(intents().size(), 1);
}

void TestCommitment::cardSetUpThroughThePage_data()
{
    // link names what the scripted page does, "save" or "cancel". cardState and message are the
    // screen state and error expected afterwards.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("cardState");
    QTest::addColumn<QString>("message");
    QTest::addRow("saved") << "save"
                           << "card" << QString();
    QTest::addRow("cancelled") << "cancel"
                               << "noCard"
                               << "Card setup was cancelled.";
}

void TestCommitment::cardSetUpThroughThePage()
{
    QFETCH(QString, link);
    QFETCH(QString, cardState);
    QFETCH(QString, message);
    QVERIFY(!signIn().isEmpty());

    // Given the router, the scripted browser hands the page's link back to the program itself.
    // Later tests pass a callback instead and route the links by hand.
    ScriptedBrowser browser(m_fixture->app().urlRouter(), link);
    m_fixture->app().setUrlOpener(&browser);

    auto screen = showScreen();
    QCOMPARE(screen->cardState(), QStringLiteral("noCard"));
    screen->addCard();
    QVERIFY(screen->isAddingCard());
    QCOMPARE(screen->addCardButtonText(), QStringLiteral("Opening Stripe..."));
    // Card set-up ends when the page's link is routed. The 20-second limit leaves room for the
    // page to be opened and answered.
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isAddingCard(), 20000);
    // Any problem the scripted browser met is reported here, before the screen state is compared.
    QVERIFY2(browser.failure.isEmpty(), qPrintable(browser.failure));
    QTRY_COMPARE_WITH_TIMEOUT(screen->cardState(), cardState, 10000);
    QCOMPARE(screen->stakeError(), message);
    // A cancelled set-up saved no card, so there is nothing to remove.
    if (link == "cancel")
        return;

    QCOMPARE(screen->cardText(), QStringLiteral("Visa \u2022\u2022\u2022\u2022 4242"));
    clearRequests();
    screen->removeCard();
    // removeCard shows "loading" at once, before any reply.
    QCOMPARE(screen->cardState(), QStringLiteral("loading"));
    QTRY_COMPARE_WITH_TIMEOUT(screen->cardState(), QStringLiteral("noCard"), 10000);
    QCOMPARE(screen->stakeError(), QString());
    // Removal looks the card up first and then detaches it. The log shows both, in that order.
    QCOMPARE(moneyCalls(), QStringList({"stripe:get-payment-method", "stripe:detach-payment-method"}));
    // The backend itself confirms that no payment method is left.
    QVERIFY(!awaitValue(m_fixture->app().backend().getPaymentMethod()).value().has_value());

    // Nothing left on file: the card goes without a detach.
    screen = showScreen();
    clearRequests();
    screen->removeCard();
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isLoadingCard(), 10000);
    // Only the look-up is sent; finding no card, the screen sends no detach.
    QCOMPARE(moneyCalls(), QStringList({"stripe:get-payment-method"}));
}

void TestCommitment::cardSetUpWithoutABrowser()
{
    QVERIFY(!signIn().isEmpty());
    // xdg-open as it ends on a desktop without a browser.
    SystemBrowserOpener browser(
        xdgOpen("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3"));
    m_fixture->app().setUrlOpener(&browser);

    auto screen = showScreen();
    screen->addCard();
    QCOMPARE(screen->addCardButtonText(), QStringLiteral("Opening Stripe..."));
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isAddingCard(), 20000);
    // After the failure the button is back to its resting label, so the user can try again.
    QCOMPARE(screen->addCardButtonText(), QStringLiteral("Add Card via Stripe"));
    // The error carries the launcher's exit status, 3 from the script above, inside the screen's
    // "Failed to add card" prefix.
    QCOMPARE(screen->stakeError(),
        QStringLiteral(
            "Failed to add card: No web browser could show the page (xdg-open ended with status 3)."));
    QCOMPARE(screen->cardState(), QStringLiteral("noCard"));
}

void TestCommitment::cardSetUpWaitEndsFromItsButton()
{
    QVERIFY(!signIn().isEmpty());
    // A browser that started and died at once: the launcher succeeded, and
    // no page will ever call back.
    const QString opened = m_fixture->home().filePath("opened");
    // The script writes the URL it was given into the file opened and exits with 0, so launching
    // counts as a success.
    SystemBrowserOpener browser(xdgOpen(QStringLiteral("echo \"$1\" > '%1'\nexit 0").arg(opened)));
    m_fixture->app().setUrlOpener(&browser);

    auto screen = showScreen();
    screen->addCard();
    // The file appearing shows the launcher ran. The screen must still be waiting, since no link
    // will come back.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(opened), 20000);
    QVERIFY(screen->isAddingCard());
    QCOMPARE(screen->addCardButtonText(), QStringLiteral("Opening Stripe..."));

    // The same button ends the wait.
    screen->addCard();
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isAddingCard(), 10000);
    QCOMPARE(screen->addCardButtonText(), QStringLiteral("Add Card via Stripe"));
    QCOMPARE(
        screen->stakeError(), QStringLiteral("Failed to add card: The web authentication was cancelled"));
    QCOMPARE(screen->cardState(), QStringLiteral("noCard"));
}

void TestCommitment::changePressedAgainStartsASecondSetUp()
{
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    // Both pages are saved; their links reach the program when the test
    // hands them over.
    QList<QUrl> links;
    // The scripted pages save, but their links are only collected here; the test routes them when
    // it chooses.
    ScriptedBrowser browser("save", [&links](const QUrl &callback) { links.append(callback); });
    m_fixture->app().setUrlOpener(&browser);

    auto screen = showScreen();
    QCOMPARE(screen->cardState(), QStringLiteral("card"));
    screen->addCard();
    QTRY_COMPARE_WITH_TIMEOUT(links.size(), 1, 20000);
    // "Change" again, while the first page still waits: a second page.
    screen->addCard();
    // The second press opened a second page, and no error was shown for it.
    QTRY_COMPARE_WITH_TIMEOUT(links.size(), 2, 20000);
    QCOMPARE(browser.opened.size(), 2);
    QVERIFY(screen->isAddingCard());
    QCOMPARE(screen->stakeError(), QString());

    // The newer page saved: the card is fetched again while the first page
    // still waits.
    QStringList shown {screen->cardState()};
    recordCardStates(*screen, shown);
    m_fixture->app().urlRouter().route(links.at(1));
    // The card is fetched again after the save, so the screen goes from the old card through
    // loading to the newly saved one.
    QTRY_COMPARE_WITH_TIMEOUT(shown.join(", "), QStringLiteral("card, loading, card"), 10000);
    QCOMPARE(screen->cardText(), QStringLiteral("Visa \u2022\u2022\u2022\u2022 4242"));
    // The set-up still waits, because the first page has not answered yet.
    QVERIFY(screen->isAddingCard());
    // The page the user left for it is cancelled later: the wait ends
    // without a message about a page no longer in front of them.
    m_fixture->app().urlRouter().route(QUrl(StripeService::kCancelUrl));
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isAddingCard(), 10000);
    QCOMPARE(screen->stakeError(), QString());
    // Nothing was fetched for the cancel: the recorded states are unchanged.
    QCOMPARE(shown.join(", "), QStringLiteral("card, loading, card"));
}

void TestCommitment::newestCardSetUpOutcomeIsTheOneShown_data()
{
    // With false the failure arrives before the first page's save is routed; with true it arrives
    // after.
    QTest::addColumn<bool>("savedFirst"); // the first page saves before the second set-up fails
    QTest::addRow("second fails, then the first page saves") << false;
    QTest::addRow("first page saves, then the second fails") << true;
}

void TestCommitment::newestCardSetUpOutcomeIsTheOneShown()
{
    QFETCH(bool, savedFirst);
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    QList<QUrl> links;
    ScriptedBrowser browser("save", [&links](const QUrl &callback) { links.append(callback); });
    m_fixture->app().setUrlOpener(&browser);

    auto screen = showScreen();
    screen->addCard();
    QTRY_COMPARE_WITH_TIMEOUT(links.size(), 1, 20000);
    // "Change" again while the first page is open: the second set-up cannot
    // even open its page. Its answer comes late when the first page is to
    // save before it.
    addFault({{"path", "/functions/v1/stripe"}, {"action", "create-setup-session"}, {"status", 503},
        {"times", 1}, {"delay_ms", savedFirst ? 6000 : 0},
        {"body", QJsonObject {{"error", "payment provider unreachable"}}}});
    screen->addCard();
    const QString failure = QStringLiteral("Failed to add card: Stripe error: payment provider unreachable");
    // Without the delay the failure is shown before the first page saves.
    if (!savedFirst)
        QTRY_COMPARE_WITH_TIMEOUT(screen->stakeError(), failure, 10000);

    // The first page saves: the card it saved is fetched and shown.
    QStringList shown {screen->cardState()};
    recordCardStates(*screen, shown);
    m_fixture->app().urlRouter().route(links.at(0));
    QTRY_COMPARE_WITH_TIMEOUT(shown.join(", "), QStringLiteral("card, loading, card"), 10000);
    if (savedFirst) {
        QCOMPARE(screen->stakeError(), QString());
        // Still waited for: its failure comes after the card was saved.
        QVERIFY(screen->isAddingCard());
    }
    // The 20-second wait covers the 6-second delayed answer in the savedFirst row.
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isAddingCard(), 20000);
    // The outcome that arrives last is the one left on the screen: the failure stays only when it
    // came after the save. The saved card stays shown either way.
    QCOMPARE(screen->stakeError(), savedFirst ? failure : QString());
    QCOMPARE(screen->cardState(), QStringLiteral("card"));
}

void TestCommitment::cardFollowsTheUserSignedInOnTheScreen()
{
    // One with a card, then one without (through Google's page), then the
    // first again: the screen stays shown throughout.
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    auto screen = showScreen();
    QCOMPARE(screen->cardState(), QStringLiteral("card"));

    signOut();
    // Signing out empties the card state and text at once, with no wait.
    QCOMPARE(screen->cardState(), QStringLiteral("signedOut"));
    QCOMPARE(screen->cardText(), QString());

    // Given only the router, the scripted browser completes the Google sign-in page.
    ScriptedBrowser browser(m_fixture->app().urlRouter());
    m_fixture->app().setUrlOpener(&browser);
    QVERIFY(awaitReady(state().signInWithGoogle()));
    QVERIFY2(browser.failure.isEmpty(), qPrintable(browser.failure));
    // Google's page signs in a different user from m_userId, and that user has no card.
    QTRY_VERIFY_WITH_TIMEOUT(state().currentUser() && state().currentUser()->id != m_userId, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(screen->cardState(), QStringLiteral("noCard"), 10000);
    QCOMPARE(screen->cardText(), QString());

    signOut();
    // The fixture's own sign-in gives back the first user, and with it the card on file.
    QCOMPARE(m_fixture->signIn(), m_userId);
    QTRY_COMPARE_WITH_TIMEOUT(screen->cardState(), QStringLiteral("card"), 10000);
    QCOMPARE(screen->cardText(), QStringLiteral("Visa \u2022\u2022\u2022\u2022 4242"));
}

void TestCommitment::cardLoadsUntilTheSignedInUserIsKnown_data()
{
    QTest::addColumn<bool>("google");
    QTest::addRow("password") << false;
    QTest::addRow("Google") << true;
}

void TestCommitment::cardLoadsUntilTheSignedInUserIsKnown()
{
    QFETCH(bool, google);
    ScriptedBrowser browser(m_fixture->app().urlRouter());
    m_fixture->app().setUrlOpener(&browser);
    // Signs in by password or through Google and returns the user id. It returns an empty string
    // if the Google sign-in fails or the profile does not arrive within 10 seconds.
    const auto signInAgain = [this, google] {
        if (!google)
            return m_fixture->signIn();
        if (!awaitReady(state().signInWithGoogle())
            || !QTest::qWaitFor([this] { return state().currentUser().has_value(); }, 10000))
            return QString();
        return state().account().userId();
    };
    // A user with a card on file, signed out.
    m_userId = signInAgain();
    QVERIFY(!m_userId.isEmpty());
    putCardOnFile();
    signOut();

    // The account is signed in before its profile is known: the card is
    // loading from the first, never "no card" for a moment.
    auto screen = showScreen();
    QStringList shown {screen->cardState()};
    recordCardStates(*screen, shown);
    // The same account signs in again while the screen is shown and recording.
    QCOMPARE(signInAgain(), m_userId);
    QVERIFY2(browser.failure.isEmpty(), qPrintable(browser.failure));
    QTRY_COMPARE_WITH_TIMEOUT(shown.last(), QStringLiteral("card"), 10000);
    // The whole history is compared: signed out, then loading, then the card, with no "noCard" in
    // between.
    QCOMPARE(shown.join(", "), QStringLiteral("signedOut, loading, card"));
}

void TestCommitment::pageFinishedAfterItsWaitEndedShowsTheCard()
{
    QVERIFY(!signIn().isEmpty());
    // The user saves the card on the page; the browser hands the link over
    // only after the wait for it was given up.
    QUrl link;
    // The link is only kept here; it is routed after the wait ends.
    ScriptedBrowser browser("save", [&link](const QUrl &callback) { link = callback; });
    m_fixture->app().setUrlOpener(&browser);

    auto screen = showScreen();
    screen->addCard();
    QTRY_VERIFY_WITH_TIMEOUT(!link.isEmpty(), 20000);
    // A second press ends the wait before the link is routed, leaving "noCard".
    screen->addCard();
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isAddingCard(), 10000);
    QCOMPARE(screen->cardState(), QStringLiteral("noCard"));

    // Captures the program's standard output from here on.
    StdoutCapture console;
    m_fixture->app().urlRouter().route(link);
    QTRY_COMPARE_WITH_TIMEOUT(screen->cardState(), QStringLiteral("card"), 10000);
    QCOMPARE(screen->cardText(), QStringLiteral("Visa \u2022\u2022\u2022\u2022 4242"));
    // Routing the late link prints nothing mentioning OAuth, so it is not taken for a sign-in
    // link, and the card it saved is still fetched and shown.
    QVERIFY2(!console.text().contains("OAuth"), qPrintable(console.text()));
}

void TestCommitment::realMoneyStakeHeldEditedAndRemoved()
{
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    auto screen = showScreen();
    QAbstractItemModelTester tester(&screen->activeStakesModel());
    QCOMPARE(screen->cardState(), QStringLiteral("card"));

    screen->selectRealMoney();
    screen->setStakeAmountText("10");
    QCOMPARE(screen->placeButtonText(), QStringLiteral("Authorize $10 Stake"));
    // Before any placement the screen already states what quitting early costs for $10 of real
    // money.
    QCOMPARE(screen->quitEarlyDetail(), QStringLiteral("$10 charged (100% donated to charity)"));
    placeAndWait(*screen, true, "10");
    QCOMPARE(screen->stakeError(), QString());
    const Stake placed = onlyActiveStake();
    QVERIFY(!placed.isTrial);
    QCOMPARE(intents().size(), 1);
    const QString firstHold = intents()[0]["id"].toString();
    // The placed hold is an uncaptured authorization for 1000 cents, and its id is stored on both
    // the local stake and the backend row.
    QCOMPARE(intents()[0]["status"].toString(), QStringLiteral("requires_capture"));
    QCOMPARE(intents()[0]["amount_cents"].toInteger(), 1000);
    QCOMPARE(placed.paymentIntentId, std::optional<QString>(firstHold));
    QCOMPARE(rows("stakes").first()["payment_intent_id"].toString(), firstHold);
    // Real money leaves the trial credits untouched.
    QCOMPARE(state().currentUser()->trialCreditsCents, 500);

    // Edit: a hold for the new amount comes, the row names it, and only then
    // does the old hold go; the stake names the new one from then on.
    screen->startEditingStake(placed.id);
    // The editor opens with the stake's amount in dollars, and the row model marks that row as
    // being edited.
    QCOMPARE(screen->editingStakeAmount(), 10);
    QVERIFY(screen->activeStakesModel().index(0).data(ActiveStakesModel::EditingRole).toBool());
    screen->setEditingStakeAmountText("7");
    clearRequests();
    screen->saveStakeEdit(placed.id);
    // Saving closes the editor at once; the edit itself runs on, so the test waits on the
    // StakeDesk.
    QVERIFY(!screen->editingStakeId());
    waitUntilIdle(placed.id);
    QCOMPARE(screen->stakeError(), QString());
    QCOMPARE(moneyCalls(),
        QStringList({"stripe:get-payment-method", "stripe:create-payment-intent", "PATCH stakes",
            "stripe:complete-stake"}));
    QCOMPARE(intents().size(), 2);
    // The first hold is released as "canceled", and the second one holds the new 700 cents.
    QCOMPARE(intents()[0]["status"].toString(), QStringLiteral("canceled"));
    const QString secondHold = intents()[1]["id"].toString();
    QCOMPARE(intents()[1]["amount_cents"].toInteger(), 700);
    const Stake edited = onlyActiveStake();
    QCOMPARE(edited.amountCents, 700);
    QCOMPARE(edited.paymentIntentId, std::optional<QString>(secondHold));
    QCOMPARE(rows("stakes").first()["payment_intent_id"].toString(), secondHold);
    QCOMPARE(screen->activeStakesModel().index(0).data(ActiveStakesModel::AmountTextRole).toString(),
        QStringLiteral("$7.00"));

    clearRequests();
    screen->removeActiveStake(edited.id);
    waitUntilIdle(edited.id);
    // The row first: the hold is released only once the row says "removed".
    QCOMPARE(moneyCalls(), QStringList({"PATCH stakes", "stripe:complete-stake"}));
    QCOMPARE(intents()[1]["status"].toString(), QStringLiteral("canceled"));
    QVERIFY(state().activeStakes().isEmpty());
    QCOMPARE(screen->activeStakesModel().rowCount(), 0);
    QCOMPARE(rows("stakes").first()["status"].toString(), QStringLiteral("removed"));

    // A new screen lists the removal in its history as one "Stake Removed" entry.
    screen = showScreen();
    QCOMPARE(screen->historyModel().rowCount(), 1);
    QCOMPARE(screen->historyModel().index(0).data(HistoryListModel::TitleRole).toString(),
        QStringLiteral("Stake Removed"));
}

void TestCommitment::failedPlacementLeavesNothingHalfDone_data()
{
    QTest::addColumn<bool>("realMoney");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("calls");

    // Real money: the row is refused after the hold exists, so that hold is released with
    // complete-stake.
    QTest::addRow("stakes row refused after the hold")
        << true << "POST"
        << "/rest/v1/stakes"
        << QStringList {"stripe:get-payment-method", "stripe:create-payment-intent", "POST stakes",
               "stripe:complete-stake"};
    // The first write of a trial placement fails, and nothing follows it.
    QTest::addRow("trial credits refused before the row")
        << false << "PATCH"
        << "/rest/v1/platform_credits" << QStringList {"PATCH platform_credits"};
    // The row fails after the credits were taken, so a second credits PATCH gives them back.
    QTest::addRow("stakes row refused after the trial credits")
        << false << "POST"
        << "/rest/v1/stakes"
        << QStringList {"PATCH platform_credits", "POST stakes", "PATCH platform_credits"};
}

void TestCommitment::failedPlacementLeavesNothingHalfDone()
{
    QFETCH(bool, realMoney);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QStringList, calls);
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();

    auto screen = showScreen();
    clearRequests();
    // A refusal that lasts (a server error is an unknown outcome, tried
    // again).
    addFault({{"method", method}, {"path", path}, {"status", 400},
        {"body", QJsonObject {{"message", "disk full"}}}});
    placeAndWait(*screen, realMoney, "4");

    // The backend's message "disk full" appears inside the placement error.
    QVERIFY2(
        screen->stakeError().startsWith("Failed to authorize stake: "), qPrintable(screen->stakeError()));
    QVERIFY(screen->stakeError().contains("disk full"));
    QCOMPARE(moneyCalls(), calls);
    QVERIFY(state().activeStakes().isEmpty());
    // Credits taken and given back show 500 again, and every hold made is canceled.
    QCOMPARE(state().currentUser()->trialCreditsCents, 500);
    for (const QJsonObject &intent : intents())
        QCOMPARE(intent["status"].toString(), QStringLiteral("canceled"));
    // No row is left to tell of it, nor written back.
    QVERIFY(rows("stakes").isEmpty());
}

void TestCommitment::failedCardRemovalKeepsTheCard_data()
{
    QTest::addColumn<bool>("lookUpPasses");
    QTest::addRow("look-up fails") << false;
    QTest::addRow("detach fails") << true;
}

void TestCommitment::failedCardRemovalKeepsTheCard()
{
    QFETCH(bool, lookUpPasses);
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    auto screen = showScreen();
    QCOMPARE(screen->cardState(), QStringLiteral("card"));
    const QString shown = screen->cardText();

    if (lookUpPasses)
        addFault({{"path", "/functions/v1/stripe"}, {"times", 1}}); // only passes through
    addFault({{"path", "/functions/v1/stripe"}, {"status", 503}, {"times", 1},
        {"body", QJsonObject {{"error", "payment provider unreachable"}}}});
    screen->removeCard();
    QTRY_VERIFY_WITH_TIMEOUT(!screen->isLoadingCard(), 10000);

    QVERIFY2(screen->stakeError().startsWith("Failed to remove card: "), qPrintable(screen->stakeError()));
    QVERIFY(screen->stakeError().contains("payment provider unreachable"));
    QCOMPARE(screen->cardState(), QStringLiteral("card"));
    // A failed removal keeps both the card state and the exact text shown before.
    QCOMPARE(screen->cardText(), shown);
    // The card is still on file on the backend.
    QVERIFY(awaitValue(m_fixture->app().backend().getPaymentMethod()).value().has_value());
}

void TestCommitment::stakeInFlightCannotBeSavedOrRemovedAgain()
{
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    auto screen = showScreen();
    placeAndWait(*screen, true, "10");
    const Stake placed = onlyActiveStake();

    // The card look-up before the new hold answers slowly.
    addFault({{"path", "/functions/v1/stripe"}, {"delay_ms", 1500}, {"times", 1}});
    clearRequests();
    screen->startEditingStake(placed.id);
    screen->setEditingStakeAmountText("7");
    screen->saveStakeEdit(placed.id);
    // The stake is marked busy in the row model as soon as saving starts.
    QVERIFY(screen->activeStakesModel().index(0).data(ActiveStakesModel::BusyRole).toBool());

    // Pressed again on this screen, and on the screen shown anew. Save is
    // drawn disabled, as Remove is.
    screen->startEditingStake(placed.id);
    screen->setEditingStakeAmountText("8");
    const QModelIndex row = screen->activeStakesModel().index(0);
    QVERIFY(row.data(ActiveStakesModel::EditingRole).toBool());
    QVERIFY(!row.data(ActiveStakesModel::SaveEnabledRole).toBool());
    QVERIFY(!row.data(ActiveStakesModel::RemoveEnabledRole).toBool());
    screen->saveStakeEdit(placed.id);
    screen->removeActiveStake(placed.id);
    // The first screen is destroyed while its edit runs, and a new screen must still see the stake
    // as busy.
    screen.reset();
    auto again = showScreen();
    QVERIFY(again->activeStakesModel().index(0).data(ActiveStakesModel::BusyRole).toBool());
    again->startEditingStake(placed.id);
    again->setEditingStakeAmountText("9");
    again->saveStakeEdit(placed.id);
    again->removeActiveStake(placed.id);

    waitUntilIdle(placed.id);
    // Each money call occurs once: the saves with 8 and 9 and both removes were ignored while the
    // stake was busy.
    QCOMPARE(moneyCalls().count("stripe:complete-stake"), 1);
    QCOMPARE(moneyCalls().count("stripe:create-payment-intent"), 1);
    // Two holds exist: the one from placing and the one from the single edit.
    QCOMPARE(intents().size(), 2);
    // The first screen was gone; its edit still reached the stake.
    const Stake edited = onlyActiveStake();
    // The stake took the first save's 7 dollars, not the 8 or 9 typed later.
    QCOMPARE(edited.amountCents, 700);
    QCOMPARE(edited.paymentIntentId, std::optional<QString>(intents()[1]["id"].toString()));
    // Once idle, the busy flag clears and Save and Remove are enabled again.
    QVERIFY(!again->activeStakesModel().index(0).data(ActiveStakesModel::BusyRole).toBool());
    QVERIFY(again->activeStakesModel().index(0).data(ActiveStakesModel::SaveEnabledRole).toBool());
    QVERIFY(again->activeStakesModel().index(0).data(ActiveStakesModel::RemoveEnabledRole).toBool());
}

void TestCommitment::stakeWorkInFlightEndsBeforeWhatItUses()
{
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    // The hold answers slowly: the placement is still under way at quit.
    addFault({{"path", "/functions/v1/stripe"}, {"delay_ms", 1500}, {"times", 1}});
    auto screen = showScreen();
    screen->selectRealMoney();
    screen->placeStake();
    // The placement is started on the screen with no amount typed.
    QVERIFY(screen->isPlacingStake());
    screen.reset();

    // Once AppState (and the backend after it) is gone, nothing of the
    // placement may run on: the stake desk has ended before.
    const QPointer<StakeDesk> desk(&m_fixture->app().stakeDesk());
    std::optional<bool> deskAliveWhenStateEnded;
    // Connected without a context object, so the lambda still runs while AppState is being
    // destroyed and records whether the desk already was.
    QObject::connect(&state(), &QObject::destroyed,
        [&deskAliveWhenStateEnded, desk] { deskAliveWhenStateEnded = !desk.isNull(); });
    m_fixture->stopApp();
    // false shows the desk was gone when AppState ended. nullopt would mean the lambda never ran.
    QCOMPARE(deskAliveWhenStateEnded, std::optional<bool>(false));
}

void TestCommitment::failedRowUpdateReleasesTheNewHold()
{
    QVERIFY(!signIn().isEmpty());
    putCardOnFile();
    auto screen = showScreen();
    placeAndWait(*screen, true, "10");
    const Stake placed = onlyActiveStake();

    // The stake row's PATCH is refused with status 400 for every attempt, after the new hold was
    // made.
    addFault({{"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"status", 400},
        {"body", QJsonObject {{"message", "row locked"}}}});
    screen->startEditingStake(placed.id);
    screen->setEditingStakeAmountText("7");
    screen->saveStakeEdit(placed.id);
    waitUntilIdle(placed.id);

    QVERIFY2(screen->stakeError().startsWith("Failed to update stake: "), qPrintable(screen->stakeError()));
    QCOMPARE(intents().size(), 2);
    // The hold made for the edit is canceled, and the stake, compared as a whole, equals the one
    // placed, old hold included.
    QCOMPARE(intents()[1]["status"].toString(), QStringLiteral("canceled"));
    QCOMPARE(onlyActiveStake(), placed);
}

void TestCommitment::trialEditsMoveCredits()
{
    QVERIFY(!signIn().isEmpty());
    auto screen = showScreen();
    // A new user's 500 trial cents minus the $3 stake leaves 200.
    placeAndWait(*screen, false, "3");
    const QString id = onlyActiveStake().id;
    QCOMPARE(state().currentUser()->trialCreditsCents, 200);

    const auto save = [&](const QString &dollars) {
        screen->startEditingStake(id);
        screen->setEditingStakeAmountText(dollars);
        screen->saveStakeEdit(id);
        waitUntilIdle(id);
    };
    // "0" is refused below the $1 minimum, and the editor stays open on the stake.
    save("0");
    QCOMPARE(screen->stakeError(), QStringLiteral("Minimum stake is $1."));
    QCOMPARE(screen->editingStakeId(), std::optional<QString>(id));
    // $6 needs 600 cents, but only 200 are left plus the 300 held by the stake, 500 in all, so it
    // is refused.
    save("6");
    QCOMPARE(screen->stakeError(), QStringLiteral("Not enough trial credits for this amount."));
    // $5 uses the whole 500: 300 from the stake and 200 from the credits, leaving 0.
    save("5");
    QCOMPARE(screen->stakeError(), QString());
    QCOMPARE(state().currentUser()->trialCreditsCents, 0);
    QCOMPARE(onlyActiveStake().amountCents, 500);
    // Cutting to $2 gives 300 back: 0 + 500 − 200 = 300.
    save("2");
    QCOMPARE(state().currentUser()->trialCreditsCents, 300);
    QCOMPARE(rows("stakes").first()["amount_cents"].toInteger(), 200);

    // Removal returns the stake's 200 cents: 300 + 200 = 500, locally and on the backend row.
    screen->removeActiveStake(id);
    waitUntilIdle(id);
    QCOMPARE(state().currentUser()->trialCreditsCents, 500);
    QCOMPARE(rows("platform_credits").first()["trial_credits_cents"].toInteger(), 500);
    QCOMPARE(rows("stakes").first()["status"].toString(), QStringLiteral("removed"));
    QVERIFY(state().activeStakes().isEmpty());
}

void TestCommitment::editedStakeShownAndRecordedByItsSession_data()
{
    QTest::addColumn<bool>("realMoney");
    QTest::addColumn<QString>("placed");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<QString>("badge");

    // badge is the amount text expected wherever the session shows its stake after the edit.
    QTest::addRow("trial stake raised") << false << "2"
                                        << "4"
                                        << "$4.00";
    QTest::addRow("real-money stake raised") << true << "10"
                                             << "20"
                                             << "$20.00";
    QTest::addRow("real-money stake cut") << true << "10"
                                          << "3"
                                          << "$3.00";
}

// A stake a scheduled session holds, edited before the session starts: the
// session's card, the tray's rows, its history record and the record's row
// follow the amount the money follows, before and after the start, and the
// forfeit is listed once, at that amount.
void TestCommitment::editedStakeShownAndRecordedByItsSession()
{
    QFETCH(bool, realMoney);
    QFETCH(QString, placed);
    QFETCH(QString, edited);
    QFETCH(QString, badge);
    const qint64 editedCents = edited.toLongLong() * 100;

    QVERIFY(!signIn().isEmpty());
    if (realMoney)
        putCardOnFile();
    auto screen = showScreen();
    placeAndWait(*screen, realMoney, placed);
    const Stake stake = onlyActiveStake();

    // Models built without an app argument, such as the session cards, find the app through
    // UiContext; cleanup clears it again.
    UiContext::setApp(&m_fixture->app());
    // The session starts an hour ahead, so it is still upcoming while the stake is edited.
    const QDateTime start = Clock::now().addSecs(3600);
    ScheduledSessionForm form(state());
    form.stakes()->toggle(stake.id);
    form.startDate()->setValue(start);
    form.endDate()->setValue(start.addSecs(3600));
    // The alert the scheduling raises is answered "Confirm".
    m_fixture->answerAlerts({"Confirm"});
    QVERIFY(form.schedule());
    const ScheduledSession session = state().scheduledSessions().first();
    QCOMPARE(session.stakeId, std::optional<QString>(stake.id));
    ScheduledSessionsModel cards;
    MenuBarModel tray(state());
    // Before the edit the card shows the amount placed.
    QCOMPARE(cards.index(0).data(ScheduledSessionsModel::StakeTextRole).toString(),
        SessionTexts::stakeBadge(stake.amountCents));

    screen->startEditingStake(stake.id);
    screen->setEditingStakeAmountText(edited);
    screen->saveStakeEdit(stake.id);
    waitUntilIdle(stake.id);
    QCOMPARE(screen->stakeError(), QString());
    QCOMPARE(onlyActiveStake().amountCents, editedCents);

    // Finds the session's stored history record by the historyId the scheduled session carries.
    const auto recordOnFile = [this, &session] {
        const auto history
            = m_fixture->app().storage().loadSessionHistory().value_or(QList<SessionHistoryRecord>());
        const auto found = std::find_if(history.cbegin(), history.cend(),
            [&session](const SessionHistoryRecord &record) { return record.id == *session.historyId; });
        return found == history.cend() ? std::optional<SessionHistoryRecord>() : *found;
    };
    // Returns an empty object unless exactly one history row exists, so a missing or duplicate row
    // fails the amount comparison.
    const auto recordRow = [this] {
        const QList<QJsonObject> history = rows("session_history");
        return history.size() == 1 ? history.first() : QJsonObject();
    };
    QCOMPARE(cards.index(0).data(ScheduledSessionsModel::StakeTextRole).toString(), badge);
    QCOMPARE(tray.upcoming()->get(0, "stake").toString(), badge);
    // The new amount reaches the scheduled session in memory and in storage.
    QCOMPARE(state().scheduledSessions().first().stakeAmountCents, std::optional<qint64>(editedCents));
    QCOMPARE(m_fixture->app().storage().loadScheduledSessions()->first().stakeAmountCents,
        std::optional<qint64>(editedCents));
    QCOMPARE(recordOnFile()->stakeAmountCents, editedCents);
    // The backend row is read only after queued backend work is done.
    QVERIFY(state().waitForBackendWork(10000));
    QCOMPARE(recordRow()["stake_amount_cents"].toInteger(), editedCents);

    // In its window: the tray's running row, then the forfeit.
    Clock::setNow(start.addSecs(60));
    QTRY_COMPARE_WITH_TIMEOUT(tray.running()->count(), 1, 5000);
    QCOMPARE(tray.running()->get(0, "stake").toString(), badge);
    QCOMPARE(cards.index(0).data(ScheduledSessionsModel::StakeTextRole).toString(), badge);
    // Cancelling the running session raises an alert, answered "End Anyway", which forfeits the
    // stake.
    m_fixture->answerAlerts({"End Anyway"});
    cards.cancelSession(session.id);
    QTRY_VERIFY_WITH_TIMEOUT(state().activeStakes().isEmpty(), 15000);
    QVERIFY(state().waitForBackendWork(10000));
    QCOMPARE(recordOnFile()->status, QStringLiteral("quit_early"));
    QCOMPARE(recordOnFile()->stakeAmountCents, editedCents);
    QCOMPARE(recordRow()["stake_amount_cents"].toInteger(), editedCents);

    screen = showScreen();
    const HistoryListModel &history = screen->historyModel();
    QCOMPARE(history.rowCount(), 1);
    // The history lists one loss, signed "-", at the edited amount.
    QCOMPARE(history.index(0).data(HistoryListModel::SignRole).toString(), QStringLiteral("-"));
    QCOMPARE(history.index(0).data(HistoryListModel::AmountTextRole).toString(), badge);
}

void TestCommitment::stakeEditedElsewhereWhileItsSessionRuns_data()
{
    QTest::addColumn<bool>("realMoney");
    QTest::addColumn<QString>("placed");
    QTest::addColumn<QString>("edited");
    QTest::addColumn<bool>("syncedWhileRunning");

    // Crosses money kind with whether a sync tells this device of the edit before the session
    // ends.
    QTest::addRow("real-money cut, found by the settlement") << true << "20"
                                                             << "10" << false;
    QTest::addRow("real-money cut, learned at a sync") << true << "20"
                                                       << "10" << true;
    QTest::addRow("trial raise, found by the settlement") << false << "2"
                                                          << "4" << false;
    QTest::addRow("trial raise, learned at a sync") << false << "2"
                                                    << "4" << true;
}

// Another device edits the stake of a session running here. What this
// device shows follows the new amount once a sync tells it; the amount the
// settlement takes, whether learned before or found on the row by the
// settlement itself, reaches the session's record and the record's row. The
// loss is listed once, at that amount, and counted at it, also after a
// relaunch.
void TestCommitment::stakeEditedElsewhereWhileItsSessionRuns()
{
    QFETCH(bool, realMoney);
    QFETCH(QString, placed);
    QFETCH(QString, edited);
    QFETCH(bool, syncedWhileRunning);
    // Dollars to cents, e.g. "20" gives 2000 and "10" gives 1000.
    const qint64 placedCents = placed.toLongLong() * 100;
    const qint64 editedCents = edited.toLongLong() * 100;

    QVERIFY(!signIn().isEmpty());
    if (realMoney)
        putCardOnFile();
    auto screen = showScreen();
    placeAndWait(*screen, realMoney, placed);
    const Stake stake = onlyActiveStake();
    // The screen is released before the session starts, and the session models are built below.
    screen.reset();

    UiContext::setApp(&m_fixture->app());
    auto cards = std::make_unique<ActiveSessionsModel>();
    auto tray = std::make_unique<MenuBarModel>(state());
    {
        FocusSessionForm form(state());
        form.stakes()->toggle(stake.id);
        m_fixture->answerAlerts({"Confirm"});
        QVERIFY(form.start());
    }
    QCOMPARE(state().activeSessions().size(), 1);
    const FocusSession session = state().activeSessions().first();
    QCOMPARE(session.stakeId, std::optional<QString>(stake.id));
    // Backend work for the started session is finished before the other app edits the stake.
    QVERIFY(state().waitForBackendWork(10000));

    {
        // A second app, made from this fixture and signed in, edits the stake on the backend.
        // Leaving the block destroys it.
        AppFixture other(*m_fixture);
        other.startApp();
        QVERIFY(!other.signIn().isEmpty());
        AppState &there = other.app().appState();
        // The other app must have fetched the stake and finished its sync before it edits.
        QTRY_VERIFY_WITH_TIMEOUT(
            there.activeStakes().size() == 1 && !there.blocklistSync().isSynchronising(), 15000);
        const auto outcome
            = awaitValue(other.app().stakeDesk().editStake(there.activeStakes().first(), editedCents));
        // An empty outcome means the edit reported no error.
        QCOMPARE(outcome, std::optional<QString>());
        QVERIFY(there.waitForBackendWork(10000));
    }
    QCOMPARE(rows("stakes").first()["amount_cents"].toInteger(), editedCents);

    // What this device shows: the edited amount once a sync told it, else the amount placed. In
    // the real-money rows that is 1000 or 2000 cents.
    const qint64 shownCents = syncedWhileRunning ? editedCents : placedCents;
    if (syncedWhileRunning) {
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(10000));
    }
    QCOMPARE(cards->index(0).data(ActiveSessionsModel::StakeTextRole).toString(),
        SessionTexts::stakeBadge(shownCents));
    QCOMPARE(tray->running()->get(0, "stake").toString(), SessionTexts::stakeBadge(shownCents));

    m_fixture->answerAlerts({"End Anyway"});
    cards->endSession(session.id);
    QVERIFY(state().activeSessions().isEmpty());
    // The confirmation alert names the amount this device knows, and "at stake" or "(trial)" by
    // money kind.
    QVERIFY(m_fixture->shownAlerts().last().informativeText.startsWith(
        QStringLiteral("You have ") + Money::dollars(shownCents) + (realMoney ? " at stake" : " (trial)")));
    QTRY_VERIFY_WITH_TIMEOUT(state().activeStakes().isEmpty(), 15000);
    QVERIFY(state().waitForBackendWork(15000));
    QCOMPARE(rows("stakes").first()["status"].toString(), QStringLiteral("forfeited"));
    // Settling charged the other device's hold ("succeeded") and canceled every other hold.
    if (realMoney) {
        // The hold the other device made is the one taken.
        const QString hold = rows("stakes").first()["payment_intent_id"].toString();
        for (const QJsonObject &intent : intents()) {
            QCOMPARE(intent["status"].toString(),
                intent["id"].toString() == hold ? QStringLiteral("succeeded") : QStringLiteral("canceled"));
        }
    }
    // The session models are destroyed before the relaunch below stops the app.
    cards.reset();
    tray.reset();

    // The same checks run at the end and again after the app is stopped and started with the same
    // fixture.
    for (const bool relaunched : {false, true}) {
        if (relaunched) {
            UiContext::setApp(nullptr);
            m_fixture->stopApp();
            m_fixture->startApp();
            // After the restart the user comes back signed in, and a sync runs before the checks.
            QTRY_VERIFY_WITH_TIMEOUT(state().currentUser().has_value(), 10000);
            QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
            QVERIFY(state().waitForBackendWork(10000));
        }
        const QString when = relaunched ? QStringLiteral("after a relaunch") : QStringLiteral("at the end");
        QVERIFY2(recordOnFile(*session.historyId), qPrintable(when));
        // Either way the record takes the edited amount the settlement took, even where the screen
        // showed the amount placed.
        QCOMPARE(recordOnFile(*session.historyId)->stakeAmountCents, editedCents);
        const QList<QJsonObject> history = rows("session_history");
        QCOMPARE(history.size(), 1);
        QCOMPARE(history.first()["stake_amount_cents"].toInteger(), editedCents);
        // Once the row shows it, the record follows the stake no longer.
        if (relaunched)
            QVERIFY(
                m_fixture->app().storage().loadSettlingStakes().value_or(QList<SettlingStake>()).isEmpty());

        screen = showScreen();
        const HistoryListModel &list = screen->historyModel();
        QCOMPARE(list.rowCount(), 1);
        QCOMPARE(list.index(0).data(HistoryListModel::SignRole).toString(), QStringLiteral("-"));
        QCOMPARE(list.index(0).data(HistoryListModel::AmountTextRole).toString(),
            SessionTexts::stakeBadge(editedCents));
        screen.reset();
        // The statistics count real money only.
        StatisticsViewModel statistics(state());
        // Trial losses count 0 in the statistics; real money counts the edited amount.
        QTRY_COMPARE_WITH_TIMEOUT(statistics.stakesForfeited(),
            StatisticsService::formatDollars(realMoney ? editedCents : 0), 5000);
    }
}

void TestCommitment::editFieldShowsWhatSaveStores_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addRow("cleared") << "";
    QTest::addRow("blank") << " ";
    QTest::addRow("not a number") << "7x";
    // Twenty digits, times 100 cents, lie beyond the range of qint64.
    QTest::addRow("more than the cents hold") << "99999999999999999999";
}

// Text that reads as no amount stays in the field as typed, and Save stores
// nothing: the stake keeps its amount, the editor stays open, nothing is sent.
void TestCommitment::editFieldShowsWhatSaveStores()
{
    QFETCH(QString, typed);
    // A trial stake built locally for the local user and added straight to AppState, sent to no
    // backend. The id is a fixed text.
    Stake stake;
    stake.id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC96400");
    stake.userId = AppState::kLocalUser;
    stake.amountCents = 300;
    stake.isTrial = true;
    stake.createdAt = Clock::now();
    state().addStake(stake);
    CommitmentViewModel screen(m_fixture->app(), nullptr);
    screen.startEditingStake(stake.id);
    // The editor opens with 300 cents shown as "3".
    QCOMPARE(screen.editingStakeAmountText(), QStringLiteral("3"));
    clearRequests();

    screen.setEditingStakeAmountText(typed);
    QCOMPARE(screen.editingStakeAmountText(), typed);
    screen.saveStakeEdit(stake.id);
    // Every row gives the minimum-stake message, and the typed text is kept in the field.
    QCOMPARE(screen.stakeError(), QStringLiteral("Minimum stake is $1."));
    QCOMPARE(screen.editingStakeId(), std::optional<QString>(stake.id));
    QCOMPARE(screen.editingStakeAmountText(), typed);
    QCOMPARE(onlyActiveStake().amountCents, 300);
    // The program's own payment call marks the log: only it appears, so Save sent nothing.
    QVERIFY(awaitReady(m_fixture->app().backend().getPaymentMethod()));
    QCOMPARE(moneyCalls(), QStringList {"stripe:get-payment-method"});

    // A new edit starts from the stake's amount again.
    screen.startEditingStake(stake.id);
    QCOMPARE(screen.editingStakeAmountText(), QStringLiteral("3"));
}

void TestCommitment::failedRemovalFinishesAtTheNextSync_data()
{
    QTest::addColumn<bool>("realMoney");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");

    // Each row fails one step of the removal: the hold's release, the credits refund or the row
    // update.
    QTest::addRow("release refused") << true << "POST"
                                     << "/functions/v1/stripe";
    QTest::addRow("refund refused") << false << "PATCH"
                                    << "/rest/v1/platform_credits";
    QTest::addRow("row refused") << true << "PATCH"
                                 << "/rest/v1/stakes";
}

// A removal whose release, refund or row update failed leaves the stake
// removed here; the next synchronisation finishes it: the row first, then
// the money, never the money alone, and never twice.
void TestCommitment::failedRemovalFinishesAtTheNextSync()
{
    QFETCH(bool, realMoney);
    QFETCH(QString, method);
    QFETCH(QString, path);

    QVERIFY(!signIn().isEmpty());
    // A card is put on file in every row, trial rows included.
    putCardOnFile();
    auto screen = showScreen();
    placeAndWait(*screen, realMoney, "3");
    const Stake placed = onlyActiveStake();
    // The credits left after the placement, e.g. 500 − 300 = 200 in the trial row.
    const qint64 credits = rows("platform_credits").first()["trial_credits_cents"].toInteger();

    // Status 500 with "times" 1 fails only the first matching request, so the following sync can
    // succeed.
    addFault(QJsonObject {{"method", method}, {"path", path}, {"status", 500}, {"times", 1}});
    screen->removeActiveStake(placed.id);
    waitUntilIdle(placed.id);
    QVERIFY(state().activeStakes().isEmpty());
    // The row changes before any money moves.
    QCOMPARE(rows("stakes").first()["status"].toString(),
        path == "/rest/v1/stakes" ? QStringLiteral("authorized") : QStringLiteral("removed"));

    // Two syncs: the first finishes the removal, and the second must change nothing. In the trial
    // row the credits read 200 + 300 = 500 after both.
    for (int sync = 0; sync < 2; ++sync) {
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(15000));
        QCOMPARE(rows("stakes").first()["status"].toString(), QStringLiteral("removed"));
        if (realMoney)
            QCOMPARE(intents().first()["status"].toString(), QStringLiteral("canceled"));
        else
            QCOMPARE(rows("platform_credits").first()["trial_credits_cents"].toInteger(), credits + 300);
    }
}

// Supplies main, which builds the Qt application object and runs every private slot in declaration
// order, wrapping each test in init and cleanup.
QTEST_MAIN(TestCommitment)
#include "tst_commitment.moc"
