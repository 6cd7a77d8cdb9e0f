// Every way a stake's money moves (placing, editing, removing, settling),
// cut at each of its steps by an error answer, an answer lost past the
// client's time-out, or the end of the process right after the backend
// carried the step out: after the next launch and synchronisation the
// backend's credits, holds and stakes rows and the local stakes agree, and no
// credit change counts twice or goes missing.

#include "app/AppState.h"
#include "app/StakeDesk.h"
#include "app/TessarwindApp.h"
#include "app/TessarwindAppDelegate.h"
#include "blocking/BlockingService.h"
#include "engine/SessionManager.h"
#include "model/HoldAction.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseService.h"
#include "support/AppFixture.h"
#include "support/Await.h"
#include "support/RefusingStore.h"
#include "support/StdoutCapture.h"
#include "support/TcpRelay.h"
#include "ui/UiContext.h"
#include "ui/account/CommitmentViewModel.h"
#include "ui/main/ScheduledSessionsModel.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

// Short enough that a held answer counts as lost within the test, long
// enough for a loaded machine to answer everything else.
constexpr int kClientTimeoutMs = 2000;
constexpr int kLostAnswerDelayMs = 3 * kClientTimeoutMs;
constexpr qint64 kStartingCredits = SupabaseService::kStartingCreditsCents;

QList<QJsonObject> objects(const QJsonValue &array)
{
    QList<QJsonObject> list;
    for (const QJsonValue value : array.toArray())
        list.append(value.toObject());
    return list;
}

// The device's requests never leave: every connection it opens is refused
// (through a proxy on a port where nothing listens).
void goOffline(AppFixture &device)
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    device.app().backend().client().findChild<QNetworkAccessManager *>()->setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port));
}

qsizetype linesMatching(const QStringList &lines, const QString &text)
{
    return std::count_if(
        lines.cbegin(), lines.cend(), [&text](const QString &line) { return line.contains(text); });
}

} // namespace

class TestStakeFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void moneyMovesOnceWhateverFails_data();
    void moneyMovesOnceWhateverFails();
    void sessionEndsAndSignOutsMeetOperations_data();
    void sessionEndsAndSignOutsMeetOperations();
    void twoDevicesOneStake_data();
    void twoDevicesOneStake();
    void aSessionsStakeIsToldAsItStandsNow_data();
    void aSessionsStakeIsToldAsItStandsNow();
    void damagedJournalKeepsWhatItCanRead();
    void refusedOrUnnamedStepsEnd_data();
    void refusedOrUnnamedStepsEnd();
    void answersCutOrDroppedOnTheWayBack_data();
    void answersCutOrDroppedOnTheWayBack();

private:
    AppState &state() const { return m_fixture->app().appState(); }
    StakeDesk &desk() const { return m_fixture->app().stakeDesk(); }
    void showScreen() { m_screen = std::make_unique<CommitmentViewModel>(m_fixture->app(), nullptr); }
    // A stake placed through the screen with nothing failing; its id.
    QString placeStake(bool realMoney, const QString &dollars);
    void startPlace(bool realMoney, const QString &dollars);
    void startEdit(const QString &stakeId, const QString &dollars);
    void startRemove(const QString &stakeId);
    // A focus session holding the stake, as the session screens start one.
    QString startSession(const QString &stakeId);
    // A scheduled session holding the stake, from start for an hour.
    QString scheduleSession(const QString &stakeId, const QDateTime &start);
    const Stake *activeStake(const QString &stakeId) const;
    // The second device: the same account in a store of its own, synchronised.
    void startSecondDevice();
    // Waits for the faulted request to be carried out at the backend.
    void waitCarriedOut(const QJsonObject &fault) const;
    void waitForOperations();
    void addFault(const QJsonObject &fault) const;
    // Requests so far that the fault matches (method, path and action).
    qsizetype matching(const QJsonObject &fault) const;
    // The program ends without its answers arriving, and starts again from
    // the same store and account, and synchronises.
    void restartAndSync();
    void verifyAgreement(qint64 baseCredits);
    qint64 backendCredits() const;
    QString rowStatusOf(const QString &stakeId) const;

    std::unique_ptr<AppFixture> m_fixture;
    std::unique_ptr<CommitmentViewModel> m_screen;
    std::unique_ptr<AppFixture> m_second;
    std::unique_ptr<CommitmentViewModel> m_secondScreen;
    // The store refuses every write from a moment on, as at a process's end.
    bool m_storeRefused = false;
    QString m_userId;
};

void TestStakeFaults::initTestCase()
{
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void TestStakeFaults::init()
{
    Clock::setNow(QDateTime::currentDateTime());
    m_fixture = std::make_unique<AppFixture>();
    QVERIFY(m_fixture->startBackend());
    m_fixture->startApp();
    m_userId = m_fixture->signIn();
    QVERIFY(!m_userId.isEmpty());
    QVERIFY(QTest::qWaitFor(
        [this] { return state().currentUser().has_value() && !state().blocklistSync().isSynchronising(); },
        10000));
    QVERIFY(state().waitForBackendWork(10000));
    m_fixture->standin().service("POST", "payment-methods", QJsonObject {{"user_id", m_userId}});
    showScreen();
}

void TestStakeFaults::cleanup()
{
    m_secondScreen.reset();
    m_second.reset();
    m_screen.reset();
    m_fixture.reset();
    Clock::reset();
}

void TestStakeFaults::startPlace(bool realMoney, const QString &dollars)
{
    realMoney ? m_screen->selectRealMoney() : m_screen->selectTrial();
    m_screen->setStakeAmountText(dollars);
    m_screen->placeStake();
}

QString TestStakeFaults::placeStake(bool realMoney, const QString &dollars)
{
    const QStringList before = [this] {
        QStringList ids;
        for (const Stake &stake : state().activeStakes())
            ids.append(stake.id);
        return ids;
    }();
    startPlace(realMoney, dollars);
    if (!QTest::qWaitFor([this] { return !m_screen->isPlacingStake(); }, 15000))
        return {};
    for (const Stake &stake : state().activeStakes()) {
        if (!before.contains(stake.id))
            return stake.id;
    }
    return {};
}

void TestStakeFaults::startEdit(const QString &stakeId, const QString &dollars)
{
    m_screen->startEditingStake(stakeId);
    m_screen->setEditingStakeAmountText(dollars);
    m_screen->saveStakeEdit(stakeId);
}

void TestStakeFaults::startRemove(const QString &stakeId)
{
    m_screen->removeActiveStake(stakeId);
}

const Stake *TestStakeFaults::activeStake(const QString &stakeId) const
{
    const auto stake = std::find_if(state().activeStakes().cbegin(), state().activeStakes().cend(),
        [&stakeId](const Stake &s) { return s.id == stakeId; });
    return stake == state().activeStakes().cend() ? nullptr : &*stake;
}

QString TestStakeFaults::scheduleSession(const QString &stakeId, const QDateTime &start)
{
    const Stake *stake = activeStake(stakeId);
    ScheduledSession session;
    session.id = newId();
    session.blocklists = {"Social Media"};
    session.startTime = start;
    session.endTime = start.addSecs(3600);
    session.createdAt = Clock::now();
    session.stakeId = stake->id;
    session.stakePaymentIntentId = stake->paymentIntentId;
    session.stakeAmountCents = stake->amountCents;
    session.stakeIsTrial = stake->isTrial;
    m_fixture->app().sessions().addSession(session);
    return session.id;
}

void TestStakeFaults::startSecondDevice()
{
    m_second = std::make_unique<AppFixture>(*m_fixture);
    m_second->startApp();
    QVERIFY(!m_second->signIn().isEmpty());
    AppState &second = m_second->app().appState();
    QVERIFY(QTest::qWaitFor(
        [&second] { return second.currentUser().has_value() && !second.blocklistSync().isSynchronising(); },
        10000));
    QVERIFY(awaitReady(second.blocklistSync().syncWithBackend()));
    QVERIFY(second.waitForBackendWork(10000));
    m_secondScreen = std::make_unique<CommitmentViewModel>(m_second->app(), nullptr);
}

void TestStakeFaults::waitCarriedOut(const QJsonObject &fault) const
{
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QJsonArray log
                = m_fixture->standin().service("GET", "requests").json()["requests"].toArray();
            return std::any_of(log.begin(), log.end(), [&fault](const QJsonValue &request) {
                return request["method"].toString() == fault["method"].toString()
                    && request["path"].toString() == fault["path"].toString()
                    && request.toObject().contains("status");
            });
        },
        30000));
}

QString TestStakeFaults::startSession(const QString &stakeId)
{
    const Stake *stake = activeStake(stakeId);
    FocusSession session;
    session.id = newId();
    session.blocklists = {"Social Media"};
    session.durationMinutes = 25;
    session.startedAt = Clock::now();
    session.expiresAt = session.startedAt.addSecs(25 * 60);
    session.stakeId = stake->id;
    session.stakePaymentIntentId = stake->paymentIntentId;
    session.stakeAmountCents = stake->amountCents;
    session.stakeIsTrial = stake->isTrial;
    m_fixture->app().sessions().addSession(session);
    return session.id;
}

void TestStakeFaults::waitForOperations()
{
    QVERIFY(QTest::qWaitFor(
        [this] {
            if (m_screen->isPlacingStake())
                return false;
            for (const Stake &stake : state().activeStakes()) {
                if (desk().isBusy(stake.id))
                    return false;
            }
            return true;
        },
        20000));
    QVERIFY(state().waitForBackendWork(20000));
}

void TestStakeFaults::addFault(const QJsonObject &fault) const
{
    const auto added = m_fixture->standin().service("POST", "faults", fault);
    QVERIFY2(added.status == 201, added.body.constData());
}

qsizetype TestStakeFaults::matching(const QJsonObject &fault) const
{
    const QJsonArray log = m_fixture->standin().service("GET", "requests").json()["requests"].toArray();
    return std::count_if(log.begin(), log.end(), [&fault](const QJsonValue &request) {
        return request["method"].toString() == fault["method"].toString()
            && request["path"].toString() == fault["path"].toString()
            && (!fault.contains("action")
                || request["body"]["action"].toString() == fault["action"].toString());
    });
}

void TestStakeFaults::restartAndSync()
{
    m_screen.reset();
    m_fixture->stopApp();
    if (std::exchange(m_storeRefused, false))
        QVERIFY(allowStoreWrites(m_fixture->storePath()));
    m_fixture->standin().service("DELETE", "faults");
    m_fixture->startApp();
    QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
    QVERIFY(state().waitForBackendWork(20000));
    // A second synchronisation finds nothing more to do.
    QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
    QVERIFY(state().waitForBackendWork(20000));
}

qint64 TestStakeFaults::backendCredits() const
{
    for (const QJsonObject &row :
        objects(m_fixture->standin().service("GET", "rows/platform_credits").json())) {
        if (row["user_id"].toString().compare(m_userId, Qt::CaseInsensitive) == 0)
            return row["trial_credits_cents"].toInteger();
    }
    return -1;
}

QString TestStakeFaults::rowStatusOf(const QString &stakeId) const
{
    for (const QJsonObject &row : objects(m_fixture->standin().service("GET", "rows/stakes").json())) {
        if (row["id"].toString().compare(stakeId, Qt::CaseInsensitive) == 0)
            return row["status"].toString();
    }
    return {};
}

void TestStakeFaults::verifyAgreement(qint64 baseCredits)
{
    QList<QJsonObject> rows;
    for (const QJsonObject &row : objects(m_fixture->standin().service("GET", "rows/stakes").json())) {
        if (row["user_id"].toString().compare(m_userId, Qt::CaseInsensitive) == 0)
            rows.append(row);
    }
    const QList<QJsonObject> intents
        = objects(m_fixture->standin().service("GET", "payments").json()["payment_intents"]);
    qint64 credits = -1;
    for (const QJsonObject &row :
        objects(m_fixture->standin().service("GET", "rows/platform_credits").json())) {
        if (row["user_id"].toString().compare(m_userId, Qt::CaseInsensitive) == 0)
            credits = row["trial_credits_cents"].toInteger();
    }

    // The local stakes are the authorised rows.
    QStringList remote;
    qint64 trialOut = 0;
    for (const QJsonObject &row : rows) {
        const QString status = row["status"].toString();
        if (status == "authorized")
            remote.append(QStringLiteral("%1 %2 %3 %4")
                              .arg(row["id"].toString().toUpper())
                              .arg(row["amount_cents"].toInteger())
                              .arg(row["is_trial"].toBool())
                              .arg(row["payment_intent_id"].toString()));
        // A cancelled trial stake gives nothing back.
        if (row["is_trial"].toBool()
            && (status == "authorized" || status == "forfeited" || status == "cancelled"))
            trialOut += row["amount_cents"].toInteger();
    }
    remote.sort();
    const auto localOf = [](const AppState &device) {
        QStringList local;
        for (const Stake &stake : device.activeStakes())
            local.append(QStringLiteral("%1 %2 %3 %4")
                             .arg(stake.id.toUpper())
                             .arg(stake.amountCents)
                             .arg(stake.isTrial)
                             .arg(stake.paymentIntentId.value_or(QString())));
        local.sort();
        return local;
    };
    QCOMPARE(localOf(state()), remote);
    if (m_second) {
        QCOMPARE(localOf(m_second->app().appState()), remote);
        QCOMPARE(m_second->app().storage().loadStakeJournal().operations.size(), 0);
    }

    // Every credit change counted once: what the trial stakes hold (or lost)
    // is all that is missing.
    QCOMPARE(credits, baseCredits - trialOut);

    // A hold stays only under an authorised stake, for its amount; a
    // forfeited stake's hold is charged; every other hold is released.
    for (const QJsonObject &intent : intents) {
        const QString id = intent["id"].toString();
        const auto named = std::find_if(rows.cbegin(), rows.cend(),
            [&id](const QJsonObject &row) { return row["payment_intent_id"].toString() == id; });
        const QString rowStatus = named == rows.cend() ? QString() : (*named)["status"].toString();
        const QString expected = rowStatus == "authorized" ? QStringLiteral("requires_capture")
            : rowStatus == "forfeited"                     ? QStringLiteral("succeeded")
                                                           : QStringLiteral("canceled");
        QVERIFY2(intent["status"].toString() == expected,
            qPrintable(QStringLiteral("hold %1 of a stake %2 is %3")
                           .arg(id, rowStatus.isEmpty() ? QStringLiteral("nobody names") : rowStatus,
                               intent["status"].toString())));
        if (rowStatus == "authorized")
            QCOMPARE(intent["amount_cents"].toInteger(), (*named)["amount_cents"].toInteger());
    }

    // Nothing is left to finish.
    QCOMPARE(m_fixture->app().storage().loadStakeJournal().operations.size(), 0);
}

void TestStakeFaults::moneyMovesOnceWhateverFails_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("action"); // of the payment function
    QTest::addColumn<QString>("fault"); // error, lost, killed (after the step), hang (killed before it)

    const QString stakes = "/rest/v1/stakes";
    const QString credits = "/rest/v1/platform_credits";
    const QString pay = "/functions/v1/stripe";
    const QString hold = "create-payment-intent";
    const QString release = "complete-stake";
    const QString charge = "forfeit-stake";

    // Placing.
    for (const char *fault : {"error", "lost", "killed"}) {
        QTest::addRow("place trial, row insert %s", fault) << "place-trial"
                                                           << "POST" << stakes << "" << QString(fault);
        QTest::addRow("place trial, credits %s", fault) << "place-trial"
                                                        << "PATCH" << credits << "" << QString(fault);
        QTest::addRow("place real, row insert %s", fault) << "place-real"
                                                          << "POST" << stakes << "" << QString(fault);
    }
    QTest::addRow("place real, hold error") << "place-real"
                                            << "POST" << pay << hold << "error";
    QTest::addRow("place real, killed after the hold, before the row") << "place-real"
                                                                       << "POST" << stakes << ""
                                                                       << "hang";
    QTest::addRow("place trial on a stale balance") << "place-stale"
                                                    << ""
                                                    << ""
                                                    << ""
                                                    << "none";

    // Editing.
    for (const char *fault : {"error", "lost", "killed"}) {
        QTest::addRow("raise trial, credits %s", fault) << "raise-trial"
                                                        << "PATCH" << credits << "" << QString(fault);
        QTest::addRow("raise trial, row %s", fault) << "raise-trial"
                                                    << "PATCH" << stakes << "" << QString(fault);
        QTest::addRow("cut trial, row %s", fault) << "cut-trial"
                                                  << "PATCH" << stakes << "" << QString(fault);
        QTest::addRow("edit real, row %s", fault) << "edit-real"
                                                  << "PATCH" << stakes << "" << QString(fault);
        QTest::addRow("edit real, release of the old hold %s", fault)
            << "edit-real"
            << "POST" << pay << release << QString(fault);
    }
    // A hold whose answer never came cannot be named: nothing the payment
    // function offers finds it, and the provider lets it lapse.
    QTest::addRow("edit real, new hold error") << "edit-real"
                                               << "POST" << pay << hold << "error";
    QTest::addRow("cut trial, killed after the credits") << "cut-trial"
                                                         << "PATCH" << credits << ""
                                                         << "killed";

    // Removing.
    for (const char *fault : {"error", "lost", "killed"}) {
        QTest::addRow("remove trial, refund %s", fault) << "remove-trial"
                                                        << "PATCH" << credits << "" << QString(fault);
        QTest::addRow("remove trial, row %s", fault) << "remove-trial"
                                                     << "PATCH" << stakes << "" << QString(fault);
        QTest::addRow("remove real, release %s", fault) << "remove-real"
                                                        << "POST" << pay << release << QString(fault);
        QTest::addRow("remove real, row %s", fault) << "remove-real"
                                                    << "PATCH" << stakes << "" << QString(fault);
    }
    QTest::addRow("remove trial, refund lost, then a new stake") << "remove-then-place"
                                                                 << "PATCH" << credits << ""
                                                                 << "lost";

    // Settling.
    for (const char *fault : {"error", "lost", "killed"}) {
        QTest::addRow("return trial, refund %s", fault) << "return-trial"
                                                        << "PATCH" << credits << "" << QString(fault);
        QTest::addRow("forfeit real, charge %s", fault) << "forfeit-real"
                                                        << "POST" << pay << charge << QString(fault);
    }
    // A write the backend carries out after the program stopped waiting for
    // it is never paid again.
    QTest::addRow("remove trial, refund carried out late") << "remove-trial"
                                                           << "PATCH" << credits << ""
                                                           << "late";
    QTest::addRow("return trial, refund carried out late") << "return-trial"
                                                           << "PATCH" << credits << ""
                                                           << "late";
    QTest::addRow("cut trial, credits carried out late") << "cut-trial"
                                                         << "PATCH" << credits << ""
                                                         << "late";
    // A gateway's 504 after the backend carried the write out: unknown, as
    // a lost answer, and sent again as it was.
    QTest::addRow("place trial, row insert 504 after it was made") << "place-trial"
                                                                   << "POST" << stakes << ""
                                                                   << "504-after";
    QTest::addRow("place trial, credits 504 after they moved") << "place-trial"
                                                               << "PATCH" << credits << ""
                                                               << "504-after";
    QTest::addRow("raise trial, row 504 after it was made") << "raise-trial"
                                                            << "PATCH" << stakes << ""
                                                            << "504-after";
    QTest::addRow("cut trial, row 504 after it was made") << "cut-trial"
                                                          << "PATCH" << stakes << ""
                                                          << "504-after";
    QTest::addRow("edit real, row 504 after it was made") << "edit-real"
                                                          << "PATCH" << stakes << ""
                                                          << "504-after";
    QTest::addRow("remove trial, row status 504 after it was made") << "remove-trial"
                                                                    << "PATCH" << stakes << ""
                                                                    << "504-after";
    QTest::addRow("return trial, refund 504 after it was made") << "return-trial"
                                                                << "PATCH" << credits << ""
                                                                << "504-after";
    QTest::addRow("edit real, release 504 after it was made") << "edit-real"
                                                              << "POST" << pay << release << "504-after";
    QTest::addRow("forfeit real, charge 504 after it was made") << "forfeit-real"
                                                                << "POST" << pay << charge << "504-after";
    QTest::addRow("two equal trial refunds, the first refused") << "return-two-trial"
                                                                << "PATCH" << credits << ""
                                                                << "error";
}

void TestStakeFaults::moneyMovesOnceWhateverFails()
{
    QFETCH(QString, operation);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QString, action);
    QFETCH(QString, fault);

    qint64 baseCredits = kStartingCredits;
    // What stands before the operation, placed with nothing failing.
    QStringList placed;
    if (operation == "raise-trial" || operation == "cut-trial" || operation == "remove-trial"
        || operation == "remove-then-place" || operation == "return-trial")
        placed.append(placeStake(false, "3"));
    else if (operation == "return-two-trial")
        placed << placeStake(false, "2") << placeStake(false, "2");
    else if (operation == "edit-real" || operation == "remove-real" || operation == "forfeit-real")
        placed.append(placeStake(true, "10"));
    for (const QString &id : placed)
        QVERIFY2(!id.isEmpty(), qPrintable(m_screen->stakeError()));
    QStringList sessions;
    if (operation.startsWith("return") || operation.startsWith("forfeit")) {
        for (const QString &id : placed)
            sessions.append(startSession(id));
    }
    if (operation == "place-stale") {
        // Spent on another device: the profile still shows 500.
        baseCredits = 100;
        QVERIFY(awaitValue(
            m_fixture->app().backend().updateTrialCredits(m_userId, baseCredits, SupabaseService::kPlatform))
                    .ok());
        QCOMPARE(state().currentUser()->trialCreditsCents, kStartingCredits);
    }
    m_fixture->standin().service("DELETE", "requests");

    QJsonObject armed {{"method", method}, {"path", path}, {"times", 1}};
    if (!action.isEmpty())
        armed.insert("action", action);
    if (fault == "error") {
        armed.insert("status", 500);
        armed.insert("body", QJsonObject {{"message", "could not serialize access"}});
    } else if (fault == "lost") {
        armed.insert("hold_reply", true);
        armed.insert("delay_ms", kLostAnswerDelayMs);
        m_fixture->app().backend().client().setRequestTimeout(kClientTimeoutMs);
    } else if (fault == "killed") {
        armed.insert("hold_reply", true);
        armed.insert("delay_ms", 120000);
    } else if (fault == "504-after") {
        armed.insert("status", 504);
        armed.insert("body", "upstream request timeout");
        armed.insert("carry_out", true);
    } else if (fault == "hang") {
        armed.insert("delay_ms", 120000);
    } else if (fault == "late") {
        armed.insert("delay_ms", kLostAnswerDelayMs);
        armed.insert("carry_out_late", true);
        m_fixture->app().backend().client().setRequestTimeout(kClientTimeoutMs);
    }
    if (fault != "none")
        addFault(armed);

    if (operation == "place-trial" || operation == "place-stale")
        startPlace(false, "3");
    else if (operation == "place-real")
        startPlace(true, "10");
    else if (operation == "raise-trial")
        startEdit(placed.first(), "5");
    else if (operation == "cut-trial")
        startEdit(placed.first(), "1");
    else if (operation == "edit-real")
        startEdit(placed.first(), "7");
    else if (operation == "remove-trial" || operation == "remove-real" || operation == "remove-then-place")
        startRemove(placed.first());
    else if (operation.startsWith("return")) {
        Clock::advance(26 * 60 * 1000);
        m_fixture->app().sessions().tick();
    } else if (operation == "forfeit-real")
        QVERIFY(state().endFocusSession(sessions.first()));

    if (fault == "killed" || fault == "hang") {
        // The step has reached the backend (and, unless it hangs, been
        // carried out); its answer never comes back.
        QVERIFY(QTest::qWaitFor([&] { return matching(armed) == 1; }, 15000));
    } else {
        waitForOperations();
        if (operation == "place-stale")
            QCOMPARE(m_screen->stakeError(),
                QStringLiteral("Not enough trial credits. Switch to Real Money or lower the amount."));
        if (fault == "late")
            waitCarriedOut(armed);
        if (operation == "remove-then-place") {
            m_fixture->app().backend().client().setRequestTimeout(BackendClient::kRequestTimeoutMs);
            QVERIFY(!placeStake(false, "1").isEmpty());
        }
    }

    restartAndSync();
    verifyAgreement(baseCredits);
    // What the user asked for happened: the stake was removed, or its
    // session's end settled it.
    const QString asked = operation.startsWith("remove") ? QStringLiteral("removed")
        : operation.startsWith("return")                 ? QStringLiteral("returned")
        : operation.startsWith("forfeit")                ? QStringLiteral("forfeited")
                                                         : QString();
    for (const QString &id : std::as_const(placed)) {
        if (!asked.isEmpty())
            QCOMPARE(rowStatusOf(id), asked);
    }
    if (operation.startsWith("place")) {
        // A placement that did not go through appears nowhere: no row, no
        // stake of another status (nor in the commitment history).
        for (const QJsonObject &row : objects(m_fixture->standin().service("GET", "rows/stakes").json()))
            QCOMPARE(row["status"].toString(), QStringLiteral("authorized"));
        for (const Stake &stake : state().stakeBook().storedStakes())
            QCOMPARE(stake.status, StakeStatus(StakeStatus::Authorized));
    }
}

void TestStakeFaults::sessionEndsAndSignOutsMeetOperations_data()
{
    QTest::addColumn<QString>("scenario");

    // A session that took a stake which was edited before it began settles
    // with the stake's new hold and amount.
    QTest::newRow("edited real stake, its planned session cancelled in its window") << "planned-real-cancel";
    QTest::newRow("edited real stake, its planned session completed") << "planned-real-complete";
    QTest::newRow("edited trial stake, its planned session completed") << "planned-trial-complete";
    // A session ends while an operation on its stake is on its way.
    QTest::newRow("session completes during a removal") << "remove-during-end";
    QTest::newRow("session completes during a cut") << "cut-during-end";
    // A stake whose money is being changed is offered to no new session.
    QTest::newRow("stake not offered during an edit") << "offer-during-edit";
    // Signing out while a placement is on its way.
    QTest::newRow("sign-out during a trial placement") << "sign-out-placing";
    // The process ends right after the quit took the sessions out of the
    // store.
    QTest::newRow("quit cut short") << "quit-cut-short";
    // A synchronisation finishes a removal while the store refuses writes.
    QTest::newRow("removal finished while the store refuses writes") << "store-refuses";
    // A trial stake cancelled with its scheduled session before the start
    // gives no credits back.
    QTest::newRow("trial stake cancelled with its session before the start") << "planned-trial-cancel-early";
    // Sessions outlive a sign-out the user did not ask for (a refresh
    // refused): their settlements wait for the account's next sign-in.
    QTest::newRow("trial session completes after an unasked sign-out") << "signed-out-trial-complete";
    QTest::newRow("real session quit after an unasked sign-out") << "signed-out-real-quit";
    // The profile could not be read at sign-in: trial credits still move,
    // on the backend's balance, and the profile is read again.
    QTest::newRow("trial cut without a profile") << "no-profile-trial-cut";
    QTest::newRow("trial session completes without a profile") << "no-profile-trial-complete";
}

void TestStakeFaults::sessionEndsAndSignOutsMeetOperations()
{
    QFETCH(QString, scenario);
    const bool realMoney = scenario.contains("real") || scenario == "quit-cut-short";
    const QString stakeId = placeStake(realMoney, realMoney ? "10" : "3");
    QVERIFY2(!stakeId.isEmpty(), qPrintable(m_screen->stakeError()));
    const QJsonObject slowRow {
        {"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"delay_ms", 1500}, {"times", 1}};
    m_fixture->standin().service("DELETE", "requests");

    if (scenario == "planned-trial-cancel-early") {
        const QString session = scheduleSession(stakeId, Clock::now().addSecs(3600));
        QVERIFY(state().cancelScheduledSession(session));
        waitForOperations();
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("cancelled"));
    } else if (scenario.startsWith("signed-out")) {
        const QString session = startSession(stakeId);
        // The refresh is refused: the program signs out on its own.
        addFault(QJsonObject {{"method", "POST"}, {"path", "/auth/v1/token"}, {"status", 400},
            {"body",
                QJsonObject {{"code", 400}, {"error_code", "refresh_token_already_used"},
                    {"msg", "Invalid Refresh Token: Already Used"}}},
            {"times", 1}});
        awaitValue(m_fixture->app().backend().client().refreshSession());
        QVERIFY(QTest::qWaitFor([this] { return !state().isAuthenticated(); }, 10000));
        if (scenario.endsWith("complete")) {
            Clock::advance(26 * 60 * 1000);
            m_fixture->app().sessions().tick();
        } else {
            QVERIFY(state().endFocusSession(session));
        }
        QVERIFY(state().waitForBackendWork(20000));
        // Kept for the account, nothing sent without it.
        QCOMPARE(m_fixture->app().storage().loadStakeJournal().operations.size(), 1);
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("authorized"));
        QVERIFY(!m_fixture->signIn().isEmpty());
        QVERIFY(QTest::qWaitFor([this] { return state().isAuthenticated(); }, 10000));
    } else if (scenario.startsWith("no-profile")) {
        // Signed in again while the profile cannot be read.
        QVERIFY(state().signOut());
        QVERIFY(QTest::qWaitFor([this] { return !state().isAuthenticated(); }, 10000));
        const QJsonObject unread {{"method", "GET"}, {"path", "/rest/v1/user_profiles"}, {"status", 500},
            {"body", QJsonObject {{"message", "could not serialize access"}}}};
        const qsizetype read = matching(unread);
        addFault(unread);
        QVERIFY(!m_fixture->signIn().isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return matching(unread) > read && state().isAuthenticated(); }, 10000));
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(20000));
        QVERIFY(!state().currentUser());
        QVERIFY(activeStake(stakeId));
        const QString session = scenario.endsWith("complete") ? startSession(stakeId) : QString();
        if (session.isEmpty()) {
            QCOMPARE(awaitValue(desk().editStake(*activeStake(stakeId), 100)), std::optional<QString>());
        } else {
            Clock::advance(26 * 60 * 1000);
            m_fixture->app().sessions().tick();
        }
        waitForOperations();
        QVERIFY(!state().currentUser());
        // The profile is read again on the journal's timer, once it can be.
        m_fixture->standin().service("DELETE", "faults");
        QVERIFY(QTest::qWaitFor([this] { return state().currentUser().has_value(); }, 60000));
    } else if (scenario.startsWith("planned")) {
        const QString session = scheduleSession(stakeId, Clock::now().addSecs(3600));
        startEdit(stakeId, realMoney ? "7" : "2");
        waitForOperations();
        QCOMPARE(activeStake(stakeId)->amountCents, realMoney ? 700 : 200);
        if (scenario.endsWith("cancel")) {
            Clock::advance(3700 * 1000);
            QVERIFY(state().cancelScheduledSession(session));
        } else {
            Clock::advance(2 * 3600 * 1000 + 1000);
            m_fixture->app().sessions().endDueSessions();
        }
        waitForOperations();
    } else if (scenario == "remove-during-end" || scenario == "cut-during-end") {
        startSession(stakeId);
        addFault(slowRow);
        const Stake stake = *activeStake(stakeId);
        if (scenario == "remove-during-end")
            desk().removeStake(stake);
        else
            desk().editStake(stake, 100);
        QVERIFY(QTest::qWaitFor([&] { return matching(slowRow) == 1; }, 10000));
        Clock::advance(26 * 60 * 1000);
        m_fixture->app().sessions().tick();
        waitForOperations();
    } else if (scenario == "offer-during-edit") {
        const auto offered = [this, &stakeId] {
            const QList<Stake> available = state().availableStakes();
            return std::any_of(available.cbegin(), available.cend(),
                [&stakeId](const Stake &stake) { return stake.id == stakeId; });
        };
        QVERIFY(offered());
        addFault(slowRow);
        startEdit(stakeId, "2");
        QVERIFY(!offered());
        waitForOperations();
        QVERIFY(offered());
    } else if (scenario == "sign-out-placing") {
        const QJsonObject slowInsert {
            {"method", "POST"}, {"path", "/rest/v1/stakes"}, {"delay_ms", 1500}, {"times", 1}};
        addFault(slowInsert);
        startPlace(false, "2");
        QVERIFY(QTest::qWaitFor([&] { return matching(slowInsert) == 1; }, 10000));
        QVERIFY(state().signOut());
        QVERIFY(QTest::qWaitFor([this] { return !state().isAuthenticated(); }, 20000));
        // Signed in again only once the placement has nothing left to send.
        waitCarriedOut(slowInsert);
        QVERIFY(QTest::qWaitFor(
            [this] { return m_fixture->app().storage().loadStakeJournal().operations.isEmpty(); }, 20000));
        QVERIFY(!m_fixture->signIn().isEmpty());
        QVERIFY(QTest::qWaitFor([this] { return state().currentUser().has_value(); }, 10000));
    } else if (scenario == "quit-cut-short") {
        startSession(stakeId);
        // The process ends once the running sessions have left the store:
        // nothing it writes after that reaches the disk.
        QObject::connect(
            &m_fixture->app().sessions(), &SessionManager::scheduledSessionsChanged, this, [this] {
                if (!m_storeRefused)
                    m_storeRefused = refuseEveryStoreWrite(m_fixture->storePath());
            });
        state().endAllRunningSessions();
        QVERIFY(m_storeRefused);
    } else if (scenario == "store-refuses") {
        const QJsonObject refusedRow {{"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"status", 500},
            {"body", QJsonObject {{"message", "could not serialize access"}}}, {"times", 1}};
        addFault(refusedRow);
        startRemove(stakeId);
        waitForOperations();
        QCOMPARE(m_fixture->app().storage().loadStakeJournal().operations.size(), 1);
        m_storeRefused = refuseEveryStoreWrite(m_fixture->storePath());
        QVERIFY(m_storeRefused);
        const qsizetype before = matching(refusedRow);
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(20000));
        // Nothing is sent that could not be recorded first.
        QCOMPARE(matching(refusedRow), before);
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("authorized"));
    }

    restartAndSync();
    verifyAgreement(kStartingCredits);
    if (scenario == "store-refuses")
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("removed"));
    if (scenario.endsWith("-complete"))
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("returned"));
    if (scenario == "signed-out-real-quit")
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("forfeited"));
    if (scenario == "no-profile-trial-cut")
        QCOMPARE(backendCredits(), kStartingCredits - 100);
    if (scenario == "quit-cut-short") {
        // The quit's end stands: the stake is forfeited and charged.
        QVERIFY(state().activeStakes().isEmpty());
        QCOMPARE(m_fixture->app().storage().loadActiveSessions().value_or(QList<FocusSession>()).size(), 0);
    }
}

void TestStakeFaults::twoDevicesOneStake_data()
{
    QTest::addColumn<bool>("realMoney");
    QTest::addColumn<QString>("first"); // what the device that placed it does
    QTest::addColumn<QString>("second"); // then the other, on the copy it shows
    QTest::addColumn<QString>("then"); // then the first again, on its own copy
    QTest::addColumn<QString>("rowStatus"); // what the row says in the end; empty: not checked

    QTest::newRow("both remove") << false << "remove"
                                 << "remove"
                                 << ""
                                 << "removed";
    QTest::newRow("completed, then removed") << false << "complete"
                                             << "remove"
                                             << ""
                                             << "returned";
    QTest::newRow("removed, then cut") << false << "remove"
                                       << "cut"
                                       << ""
                                       << "removed";
    QTest::newRow("removed, then raised") << false << "remove"
                                          << "raise"
                                          << ""
                                          << "removed";
    // The removal of a copy the other device has since raised is refused.
    QTest::newRow("raised, then removed") << false << "raise"
                                          << "remove"
                                          << ""
                                          << "authorized";
    QTest::newRow("real money: forfeited, then removed") << true << "forfeit"
                                                         << "remove"
                                                         << ""
                                                         << "forfeited";
    QTest::newRow("real money: removed, then edited") << true << "remove"
                                                      << "cut"
                                                      << ""
                                                      << "removed";
    // The placing device ends while its insert is on its way and never
    // carried out; the other places a stake of the same kind meanwhile. The
    // first finishes its placement when it starts again, by its own row id.
    QTest::newRow("lost placement, another device's stake") << false << "lost-place"
                                                            << "place"
                                                            << ""
                                                            << "";
    // A raise whose credits are read while the other device removes the
    // stake, on a balance that no longer covers it.
    QTest::newRow("raised on a spent balance while removed elsewhere") << false << "raise-short"
                                                                       << ""
                                                                       << ""
                                                                       << "removed";
    // A session's end settles the row as it stands, whatever the other
    // device made of its amount and hold meanwhile.
    QTest::newRow("session, raised elsewhere, completed") << false << "session"
                                                          << "raise"
                                                          << "complete"
                                                          << "returned";
    QTest::newRow("session, cut elsewhere, forfeited") << false << "session"
                                                       << "cut"
                                                       << "forfeit"
                                                       << "forfeited";
    QTest::newRow("real money: session, edited elsewhere, completed") << true << "session"
                                                                      << "cut"
                                                                      << "complete"
                                                                      << "returned";
    QTest::newRow("real money: session, edited twice elsewhere, forfeited") << true << "session"
                                                                            << "edit-twice"
                                                                            << "forfeit"
                                                                            << "forfeited";
    // The other device edited the stake and back to its amount, a new hold
    // each time: this device's copy names a hold no longer on the row.
    QTest::newRow("real money: edited twice elsewhere, removed here") << true << ""
                                                                      << "edit-twice"
                                                                      << "remove"
                                                                      << "";
    // This device's removal is lost and never carried out; the other removes
    // the stake; this one sends its removal again.
    QTest::newRow("removal lost here, removed elsewhere") << false << "lost-remove"
                                                          << "remove"
                                                          << ""
                                                          << "removed";
    // This device's edit reaches the row, but the answers to it and to its
    // resend are lost and the program ends; the other device sees the new
    // amount and removes the stake. Sent again, the edit finds the row
    // removed under the hold it made: it was made, and the hold it replaced
    // is released.
    QTest::newRow("real money: edit lost here, then removed elsewhere") << true << "lost-edit"
                                                                        << "sync-remove"
                                                                        << ""
                                                                        << "removed";
    // This device's cut never leaves it (no connection); the other device
    // changes the stake; sent later, the cut is a first send and finds the
    // stake changed: nothing of it is taken as made.
    QTest::newRow("cut offline here, then raised elsewhere") << false << "offline-cut"
                                                             << "raise"
                                                             << ""
                                                             << "authorized";
    QTest::newRow("cut offline here, then cut elsewhere") << false << "offline-cut"
                                                          << "cut"
                                                          << ""
                                                          << "authorized";
    QTest::newRow("cut offline here, then removed elsewhere") << false << "offline-cut"
                                                              << "remove"
                                                              << ""
                                                              << "removed";
    // This device's amount write is answered with an error only after it
    // gave up, never carried out, and the program ends; the other device
    // removes the stake. Sent again, it finds the row resolved at the amount
    // it was conditional on: not made.
    QTest::newRow("cut dropped here, then removed elsewhere") << false << "dropped-cut"
                                                              << "remove"
                                                              << ""
                                                              << "removed";
    QTest::newRow("raise dropped here, then removed elsewhere") << false << "dropped-raise"
                                                                << "remove"
                                                                << ""
                                                                << "removed";
    // The same, but the other device makes the very same cut: the row names
    // the asked amount, which no mark tells apart. Taken as made, and said,
    // with the credits it puts wrong.
    QTest::newRow("cut dropped here, the same cut elsewhere") << false << "dropped-cut"
                                                              << "cut"
                                                              << ""
                                                              << "authorized";
    // The same, but the other device edits the stake again: the row names
    // neither this device's old hold nor its new one.
    // The other device cuts the stake first, and this one makes the very
    // same cut with nothing failing: its first send matches no row, and
    // nothing of it is taken as made (the refund is made once).
    QTest::newRow("cut elsewhere, the same cut here") << false << ""
                                                      << "cut"
                                                      << "cut"
                                                      << "authorized";
    // The other device raises the stake; this one, not synchronised, cuts
    // it, matches no row, and cannot read the row once: the no-match stays
    // one, and the next run reads the row again (no refund).
    QTest::newRow("raised elsewhere, cut here, its row unread once") << false << ""
                                                                     << "raise"
                                                                     << "cut-unread"
                                                                     << "authorized";
    QTest::newRow("real money: edit lost here, then edited elsewhere") << true << "lost-edit"
                                                                       << "sync-cut"
                                                                       << ""
                                                                       << "authorized";
}

void TestStakeFaults::twoDevicesOneStake()
{
    QFETCH(bool, realMoney);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, then);
    QFETCH(QString, rowStatus);
    StdoutCapture console;

    qint64 baseCredits = kStartingCredits;
    QString session;
    QString stakeId;
    if (first != "lost-place") {
        stakeId = placeStake(realMoney, realMoney ? "10" : "3");
        QVERIFY2(!stakeId.isEmpty(), qPrintable(m_screen->stakeError()));
    }
    startSecondDevice();
    AppState &other = m_second->app().appState();
    if (!stakeId.isEmpty())
        QCOMPARE(other.activeStakes().size(), 1);

    if (first == "remove") {
        startRemove(stakeId);
    } else if (first == "raise") {
        startEdit(stakeId, "5");
    } else if (first == "session") {
        session = startSession(stakeId);
    } else if (first == "raise-short") {
        const QJsonObject slowBalance {
            {"method", "GET"}, {"path", "/rest/v1/platform_credits"}, {"delay_ms", 3000}, {"times", 1}};
        const qsizetype read = matching(slowBalance);
        addFault(slowBalance);
        startEdit(stakeId, "5");
        QVERIFY(QTest::qWaitFor([&] { return matching(slowBalance) > read; }, 10000));
        // 50 spent elsewhere meanwhile: 150 left, short of the 200 the raise
        // needs.
        baseCredits = 450;
        QVERIFY(awaitValue(
            m_fixture->app().backend().updateTrialCredits(m_userId, 150, SupabaseService::kPlatform))
                    .ok());
        // While the balance is being read, the other device looks again and
        // removes the stake; its refund comes late.
        addFault(QJsonObject {
            {"method", "PATCH"}, {"path", "/rest/v1/platform_credits"}, {"delay_ms", 6000}, {"times", 1}});
        AppState &seen = m_second->app().appState();
        QVERIFY(awaitReady(seen.blocklistSync().syncWithBackend()));
        QCOMPARE(seen.activeStakes().size(), 1);
        m_second->app().stakeDesk().removeStake(seen.activeStakes().first());
    } else if (first == "lost-remove") {
        m_fixture->app().backend().client().setRequestTimeout(kClientTimeoutMs);
        const QJsonObject hang {
            {"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"delay_ms", 120000}, {"times", 2}};
        const qsizetype sent = matching(hang);
        addFault(hang);
        startRemove(stakeId);
        QVERIFY(QTest::qWaitFor([&] { return matching(hang) == sent + 2; }, 20000));
    } else if (first == "lost-edit") {
        m_fixture->app().backend().client().setRequestTimeout(kClientTimeoutMs);
        const QJsonObject lost {{"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"hold_reply", true},
            {"delay_ms", 120000}, {"times", 2}};
        const qsizetype sent = matching(lost);
        addFault(lost);
        startEdit(stakeId, "8");
        QVERIFY(QTest::qWaitFor([&] { return matching(lost) == sent + 2; }, 20000));
        m_screen.reset();
        m_fixture->stopApp();
        m_fixture->standin().service("DELETE", "faults");
    } else if (first == "offline-cut") {
        goOffline(*m_fixture);
        startEdit(stakeId, "1");
        QVERIFY(state().waitForBackendWork(20000));
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("authorized"));
    } else if (first.startsWith("dropped-")) {
        m_fixture->app().backend().client().setRequestTimeout(kClientTimeoutMs);
        const QJsonObject dropped {{"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"status", 500},
            {"body", QJsonObject {{"message", "canceling statement due to statement timeout"}}},
            {"delay_ms", 120000}, {"times", 1}};
        const qsizetype sent = matching(dropped);
        addFault(dropped);
        startEdit(stakeId, first == "dropped-cut" ? "1" : "4");
        QVERIFY(QTest::qWaitFor([&] { return matching(dropped) == sent + 1; }, 20000));
        // The program ends with no answer; the write was never carried out.
        m_screen.reset();
        m_fixture->stopApp();
        m_fixture->standin().service("DELETE", "faults");
    } else if (first == "complete" || first == "forfeit") {
        const QString session = startSession(stakeId);
        if (first == "complete") {
            Clock::advance(26 * 60 * 1000);
            m_fixture->app().sessions().tick();
        } else {
            QVERIFY(state().endFocusSession(session));
        }
    } else if (first == "lost-place") {
        m_fixture->app().backend().client().setRequestTimeout(kClientTimeoutMs);
        const QJsonObject hang {
            {"method", "POST"}, {"path", "/rest/v1/stakes"}, {"delay_ms", 120000}, {"times", 1}};
        addFault(hang);
        const qint64 sentAt = QDateTime::currentMSecsSinceEpoch();
        startPlace(false, "3");
        QVERIFY(QTest::qWaitFor([&] { return matching(hang) == 1; }, 10000));
        // The process ends; the other device places its stake only after the
        // insert's client would have stopped waiting.
        m_screen.reset();
        m_fixture->stopApp();
        QVERIFY(QTest::qWaitFor(
            [sentAt] { return QDateTime::currentMSecsSinceEpoch() > sentAt + 3 * kClientTimeoutMs; }, 30000));
        m_fixture->standin().service("DELETE", "faults");
    }
    if (m_screen)
        waitForOperations();

    // The other device acts on the copy it still shows.
    const auto otherStake = [&other, &stakeId]() -> std::optional<Stake> {
        for (const Stake &stake : other.activeStakes()) {
            if (stake.id == stakeId)
                return stake;
        }
        return std::nullopt;
    };
    StakeDesk &otherDesk = m_second->app().stakeDesk();
    if (second.startsWith("sync-")) {
        // It looks again first.
        QVERIFY(awaitReady(other.blocklistSync().syncWithBackend()));
        QVERIFY(other.waitForBackendWork(20000));
        second = second.mid(5);
    }
    if (second == "remove") {
        otherDesk.removeStake(*otherStake());
    } else if (second == "cut" || second == "raise") {
        const qint64 amount = second == "raise" ? 500 : (realMoney ? 700 : 100);
        otherDesk.editStake(*otherStake(), amount);
    } else if (second == "edit-twice") {
        const qint64 placed = otherStake()->amountCents;
        QCOMPARE(awaitValue(otherDesk.editStake(*otherStake(), 700)), std::optional<QString>());
        QCOMPARE(awaitValue(otherDesk.editStake(*otherStake(), placed)), std::optional<QString>());
    } else if (second == "place") {
        // What the lost placement took is still held: 200 are left.
        m_secondScreen->selectTrial();
        m_secondScreen->setStakeAmountText("2");
        m_secondScreen->placeStake();
        QVERIFY(QTest::qWaitFor([this] { return !m_secondScreen->isPlacingStake(); }, 15000));
        QCOMPARE(other.activeStakes().size(), 1);
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            for (const Stake &stake : other.activeStakes()) {
                if (otherDesk.isBusy(stake.id))
                    return false;
            }
            return !stakeId.isEmpty() ? !otherDesk.isBusy(stakeId) : true;
        },
        20000));
    QVERIFY(other.waitForBackendWork(20000));
    // An edit that found the stake changed shows the backend's balance.
    if (second == "cut" || second == "raise")
        QCOMPARE(other.currentUser()->trialCreditsCents, backendCredits());

    if (then == "remove") {
        QVERIFY(activeStake(stakeId));
        startRemove(stakeId);
    } else if (then == "cut" || then == "cut-unread") {
        QVERIFY(activeStake(stakeId));
        if (then == "cut-unread")
            addFault(
                QJsonObject {{"method", "GET"}, {"path", "/rest/v1/stakes"}, {"status", 500}, {"times", 1}});
        startEdit(stakeId, "1");
    } else if (then == "complete") {
        Clock::advance(26 * 60 * 1000);
        m_fixture->app().sessions().tick();
    } else if (then == "forfeit") {
        QVERIFY(state().endFocusSession(session));
    }
    if (!then.isEmpty())
        waitForOperations();

    if (m_screen)
        restartAndSync();
    else {
        m_fixture->startApp();
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(20000));
    }
    for (int sync = 0; sync < 2; ++sync) {
        QVERIFY(awaitReady(other.blocklistSync().syncWithBackend()));
        QVERIFY(other.waitForBackendWork(20000));
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(20000));
    }
    // A cut taken as made that another device made too refunds twice, and
    // the console names that amount and its direction.
    const bool twin = first == "dropped-cut" && second == "cut";
    if (twin) {
        QCOMPARE(
            linesMatching(console.lines(),
                QStringLiteral("is taken as made; if it was not, the trial credits are 200 cents too high")),
            1);
        baseCredits += 200;
    }
    // Every other inference is right here: none may be taken silently, and
    // none is needed.
    if (first.startsWith("dropped-") && !twin)
        QCOMPARE(linesMatching(console.lines(), QStringLiteral("is taken as not made; if it was made")), 1);
    // A first send is never judged by inference.
    if (then.startsWith("cut"))
        QCOMPARE(linesMatching(console.lines(), QStringLiteral("is taken as")), 0);
    verifyAgreement(baseCredits);
    // What the user asked for happened.
    if (!rowStatus.isEmpty())
        QCOMPARE(rowStatusOf(stakeId), rowStatus);
}

void TestStakeFaults::refusedOrUnnamedStepsEnd_data()
{
    QTest::addColumn<QString>("scenario");

    // The card provider refuses to cancel a hold it no longer holds: the
    // release has nothing left to do, and the stake is free.
    QTest::newRow("release of a lapsed hold after an edit") << "lapsed-release";
    // ... and to capture one: the charge ends, said once.
    QTest::newRow("charge of a lapsed hold at a quit") << "lapsed-charge";
    // A hold answered without its id names nothing to charge or release:
    // nothing is placed or changed.
    QTest::newRow("placement's hold answered without its id") << "unnamed-place";
    QTest::newRow("edit's hold answered without its id") << "unnamed-edit";
    // Row policies that let a row be read but not written answer a write
    // with no row: the settlement is tried again on the timer, not at once.
    QTest::newRow("settlement written to nothing while the row reads as seen") << "silent-refusal";
    // A refusal that does not name the hold's status does not end a release
    // or a charge: an expired token, too many requests, an error in a 200.
    QTest::newRow("release after an edit answered 401 once") << "release-401";
    QTest::newRow("release after an edit answered 429 once") << "release-429";
    QTest::newRow("release after an edit answered 200 with an error once") << "release-200-error";
    QTest::newRow("charge at a quit answered 401 once") << "charge-401";
    // A refusal that lasts (a 403) is final: said once, what was taken for
    // the change paid back, the stake free.
    QTest::newRow("trial removal refused for good") << "remove-403";
    QTest::newRow("trial raise refused for good") << "raise-403";
}

void TestStakeFaults::refusedOrUnnamedStepsEnd()
{
    QFETCH(QString, scenario);
    StdoutCapture console;
    const bool trial = scenario == "silent-refusal" || scenario.endsWith("-403");
    QString stakeId;
    if (scenario != "unnamed-place") {
        stakeId = placeStake(!trial, trial ? "3" : "10");
        QVERIFY2(!stakeId.isEmpty(), qPrintable(m_screen->stakeError()));
    }
    const QString firstHold
        = stakeId.isEmpty() ? QString() : activeStake(stakeId)->paymentIntentId.value_or(QString());
    const auto lapse = [&] {
        // The provider lets the hold lapse.
        QVERIFY(
            awaitValue(m_fixture->app().backend().settlePaymentIntent(HoldAction::Release, firstHold)).ok());
    };
    const QJsonObject unnamed {{"method", "POST"}, {"path", "/functions/v1/stripe"},
        {"action", "create-payment-intent"}, {"status", 200},
        {"body", QJsonObject {{"status", "requires_capture"}}}, {"times", 1}};
    m_fixture->standin().service("DELETE", "requests");

    if (scenario == "lapsed-release") {
        lapse();
        startEdit(stakeId, "7");
        waitForOperations();
        QCOMPARE(activeStake(stakeId)->amountCents, 700);
        QCOMPARE(linesMatching(console.lines(), QStringLiteral("is no longer held")), 1);
    } else if (scenario == "lapsed-charge") {
        const QString session = startSession(stakeId);
        lapse();
        QVERIFY(state().endFocusSession(session));
        QVERIFY(state().waitForBackendWork(20000));
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("forfeited"));
        QVERIFY(m_fixture->app().storage().loadStakeJournal().operations.isEmpty());
        // Nothing is left to try again.
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(20000));
        QCOMPARE(linesMatching(console.lines(), QStringLiteral("Failed to resolve stake ") + stakeId), 1);
        QCOMPARE(matching(QJsonObject {
                     {"method", "POST"}, {"path", "/functions/v1/stripe"}, {"action", "forfeit-stake"}}),
            1);
        QVERIFY(m_fixture->app().storage().loadStakeJournal().operations.isEmpty());
        return;
    } else if (scenario == "unnamed-place") {
        addFault(unnamed);
        startPlace(true, "10");
        waitForOperations();
        QVERIFY(!m_screen->stakeError().isEmpty());
        QVERIFY(state().activeStakes().isEmpty());
        QCOMPARE(objects(m_fixture->standin().service("GET", "rows/stakes").json()).size(), 0);
    } else if (scenario == "unnamed-edit") {
        addFault(unnamed);
        startEdit(stakeId, "7");
        waitForOperations();
        QCOMPARE(activeStake(stakeId)->amountCents, 1000);
        QCOMPARE(activeStake(stakeId)->paymentIntentId, std::optional(firstHold));
    } else if (scenario.startsWith("release-") || scenario == "charge-401") {
        const bool charge = scenario == "charge-401";
        QJsonObject refused {{"method", "POST"}, {"path", "/functions/v1/stripe"},
            {"action", charge ? "forfeit-stake" : "complete-stake"}, {"times", 1}};
        if (scenario.endsWith("401")) {
            refused.insert("status", 401);
            refused.insert("body", QJsonObject {{"code", 401}, {"message", "Invalid JWT"}});
        } else if (scenario.endsWith("429")) {
            refused.insert("status", 429);
            refused.insert("body", QJsonObject {{"error", "Too many requests"}});
        } else {
            refused.insert("status", 200);
            refused.insert("body", QJsonObject {{"error", "The card provider could not be reached"}});
        }
        addFault(refused);
        if (charge) {
            QVERIFY(state().endFocusSession(startSession(stakeId)));
            QVERIFY(state().waitForBackendWork(20000));
        } else {
            startEdit(stakeId, "7");
            waitForOperations();
            QCOMPARE(activeStake(stakeId)->amountCents, 700);
        }
        // Not ended: the step is owed, and sent again on the timer.
        QVERIFY(QTest::qWaitFor(
            [this] { return m_fixture->app().storage().loadStakeJournal().operations.isEmpty(); }, 30000));
        QCOMPARE(matching(refused), 2);
        QCOMPARE(linesMatching(console.lines(), QStringLiteral("is no longer held")), 0);
        if (!charge)
            QCOMPARE(linesMatching(console.lines(), QStringLiteral("Failed to resolve stake")), 0);
    } else if (scenario.endsWith("-403")) {
        const QJsonObject forbidden {{"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"status", 403},
            {"body",
                QJsonObject {{"code", "42501"},
                    {"message", "new row violates row-level security policy for table \"stakes\""}}}};
        addFault(forbidden);
        if (scenario == "remove-403")
            startRemove(stakeId);
        else
            startEdit(stakeId, "5");
        waitForOperations();
        // A later synchronisation sends nothing again, and says nothing more.
        QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
        QVERIFY(state().waitForBackendWork(20000));
        QCOMPARE(matching(forbidden), 1);
        QCOMPARE(linesMatching(console.lines(), QStringLiteral("for good")), 1);
        QVERIFY(m_fixture->app().storage().loadStakeJournal().operations.isEmpty());
        // The stake stands as its row does, free.
        QVERIFY(activeStake(stakeId));
        QCOMPARE(activeStake(stakeId)->amountCents, 300);
        QVERIFY(!desk().isBusy(stakeId));
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("authorized"));
        QCOMPARE(backendCredits(), kStartingCredits - 300);
    } else if (scenario == "silent-refusal") {
        startSession(stakeId);
        const QJsonObject nothing {
            {"method", "PATCH"}, {"path", "/rest/v1/stakes"}, {"status", 200}, {"body", QJsonArray {}}};
        addFault(nothing);
        Clock::advance(26 * 60 * 1000);
        m_fixture->app().sessions().tick();
        // The run ends: it does not send the same write again at once.
        QVERIFY(state().waitForBackendWork(20000));
        QCOMPARE(matching(nothing), 1);
        QCOMPARE(linesMatching(console.lines(), QStringLiteral("gave no reason")), 1);
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("authorized"));
    }
    restartAndSync();
    verifyAgreement(kStartingCredits);
    if (scenario == "silent-refusal")
        QCOMPARE(rowStatusOf(stakeId), QStringLiteral("returned"));
}

void TestStakeFaults::aSessionsStakeIsToldAsItStandsNow_data()
{
    QTest::addColumn<QString>("asked"); // what the user does once the session runs
    QTest::addColumn<QString>("told");

    QTest::newRow("quit")
        << "quit"
        << "You have $7.00 at stake. Quitting now will forfeit your stake and unblock all sites.";
    QTest::newRow("sign-out") << "sign-out"
                              << "You have $7.00 at stake. Signing out will forfeit your stake, end all "
                                 "sessions, and unblock all sites.";
    QTest::newRow("ending the session")
        << "end"
        << "You have $7.00 at stake. Ending this session will forfeit your stake and unblock its blocked "
           "sites.";
    QTest::newRow("force-quit notice") << "force-quit"
                                       << "The app was closed unexpectedly while sessions were running. "
                                          "Your stake of $7.00 has been forfeited.";
}

// A stake cut from $10 to $7 after a planned session took it: once that
// session runs, every alert names the $7 that would be charged, not the $10
// the session was given.
void TestStakeFaults::aSessionsStakeIsToldAsItStandsNow()
{
    QFETCH(QString, asked);
    QFETCH(QString, told);

    const QString stakeId = placeStake(true, "10");
    QVERIFY2(!stakeId.isEmpty(), qPrintable(m_screen->stakeError()));
    const QString session = scheduleSession(stakeId, Clock::now().addSecs(3600));
    startEdit(stakeId, "7");
    waitForOperations();
    QCOMPARE(activeStake(stakeId)->amountCents, 700);
    Clock::advance(3660 * 1000);
    TessarwindApp &app = m_fixture->app();
    app.sessions().applyBlockingForAllSessions(state().blocklists());
    app.blocking().waitUntilIdle();

    if (asked == "quit") {
        m_fixture->answerAlerts({"Cancel"});
        app.delegate().setQuitFunction([] {});
        app.delegate().requestQuit();
    } else if (asked == "sign-out") {
        m_fixture->answerAlerts({"Cancel"});
        QVERIFY(!state().signOut());
    } else if (asked == "end") {
        UiContext::setApp(&app);
        m_fixture->answerAlerts({"Cancel"});
        ScheduledSessionsModel list;
        list.cancelSession(session);
        UiContext::setApp(nullptr);
    } else {
        QVERIFY(QFile::exists(app.blocking().dirtyFlagPath()));
        m_screen.reset();
        m_fixture->stopApp();
        m_fixture->answerAlerts({"OK"});
        m_fixture->startApp();
    }
    QVERIFY(!m_fixture->shownAlerts().isEmpty());
    QCOMPARE(m_fixture->shownAlerts().last().informativeText, told);
    if (asked == "end") {
        QCOMPARE(m_fixture->notifications().last(),
            "Session Continues|Keep going and stay focused! Your stake of $7.00 remains active!");
    }
}

// An entry that cannot be read (damaged, or of a kind this version does not
// know) is kept aside and said at launch; the entries beside it still finish,
// and the stakes it concerned take what their rows say.
void TestStakeFaults::damagedJournalKeepsWhatItCanRead()
{
    const QString settledHere = placeStake(false, "2");
    const QString removedElsewhere = placeStake(false, "1");
    // Removed here: its entry is among those that cannot be read, and its
    // row still says authorized.
    const QString removedHere = placeStake(false, "1");
    QVERIFY(!settledHere.isEmpty() && !removedElsewhere.isEmpty() && !removedHere.isEmpty());
    // The second stake was removed and refunded on another device; the entry
    // that would tell this one so is the damaged one.
    QVERIFY(awaitValue(
        m_fixture->app().backend().updateStakeStatusIf(removedElsewhere, m_userId, 100, StakeStatus::Removed))
                .ok());
    QVERIFY(awaitValue(
        m_fixture->app().backend().compareAndSetTrialCredits(m_userId, 100, 200, SupabaseService::kPlatform))
                .ok());

    m_screen.reset();
    m_fixture->stopApp();
    UserDefaults store(m_fixture->storePath());
    StorageService storage(store);
    // The session of the first stake completed: its settlement is owed.
    QList<Stake> stakes = *storage.loadStakes();
    std::optional<Stake> settling;
    for (Stake &stored : stakes) {
        if (stored.id == settledHere) {
            settling = stored;
            stored.status = StakeStatus::Returned;
        }
        if (stored.id == removedHere)
            stored.status = StakeStatus::Removed;
    }
    QVERIFY(settling);
    const StakeOperation owed
        = StakeOperation::settle(*settling, HoldAction::Release, StakeStatus::Returned, true);
    const QByteArray journal = "[" + QJsonDocument(owed.toJson()).toJson(QJsonDocument::Compact)
        + R"(,{"form":2,"operation":"refund-twice","entryId":"E2","stakeId":")" + removedElsewhere.toUtf8()
        + R"("}])";
    QVERIFY(storage.saveStakes(stakes));
    store.setData(StorageService::Keys::stakeJournal, journal);

    m_fixture->startApp();
    QVERIFY(std::any_of(
        m_fixture->shownAlerts().cbegin(), m_fixture->shownAlerts().cend(), [](const Alert &alert) {
            return alert.message == QStringLiteral("Some unfinished stake changes could not be read");
        }));
    QVERIFY(awaitReady(state().blocklistSync().syncWithBackend()));
    QVERIFY(state().waitForBackendWork(20000));
    verifyAgreement(kStartingCredits);
    // The removal no entry remembers is finished whole: the row, then the
    // refund.
    QCOMPARE(rowStatusOf(removedHere), QStringLiteral("removed"));
    // The copy stays for whoever wants to look at it.
    QCOMPARE(store.data(StorageService::Keys::stakeJournal + QStringLiteral(".unreadable-")
                 + Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))),
        std::optional<QByteArray>(journal));
}

void TestStakeFaults::answersCutOrDroppedOnTheWayBack_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("action"); // of the payment function
    QTest::addColumn<int>("fault"); // TcpRelay::Fault

    const QByteArray stakes = "/rest/v1/stakes";
    const QByteArray credits = "/rest/v1/platform_credits";
    const QByteArray pay = "/functions/v1/stripe";
    struct Step
    {
        const char *name;
        const char *operation;
        QByteArray method;
        QByteArray path;
        QByteArray action;
    };
    // One write of each kind, the backend carrying it out every time.
    const Step steps[] = {
        {"trial row insert", "place-trial", "POST", stakes, {}},
        {"trial placement's credits", "place-trial", "PATCH", credits, {}},
        {"raise's amount", "raise-trial", "PATCH", stakes, {}},
        {"cut's amount", "cut-trial", "PATCH", stakes, {}},
        {"removal's status", "remove-trial", "PATCH", stakes, {}},
        {"completed session's status", "return-trial", "PATCH", stakes, {}},
        {"completed session's refund", "return-trial", "PATCH", credits, {}},
        {"real row insert", "place-real", "POST", stakes, {}},
        {"hold", "place-real", "POST", pay, "create-payment-intent"},
        {"edit's release", "edit-real", "POST", pay, "complete-stake"},
        {"charge", "forfeit-real", "POST", pay, "forfeit-stake"},
    };
    const std::pair<const char *, TcpRelay::Fault> faults[] = {
        {"cut after the head", TcpRelay::Fault::CutAfterHead},
        {"cut mid-body", TcpRelay::Fault::CutMidBody},
        {"closed after the request", TcpRelay::Fault::ClosedAfterRequest},
    };
    for (const Step &step : steps) {
        for (const auto &[name, fault] : faults)
            QTest::addRow("%s, answer %s", step.name, name)
                << QString(step.operation) << step.method << step.path << step.action << int(fault);
    }
}

void TestStakeFaults::answersCutOrDroppedOnTheWayBack()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, action);
    QFETCH(int, fault);

    // The program reaches the backend through a network that breaks the
    // way back of one request.
    TcpRelay relay(QUrl(m_fixture->standin().baseUrl()).port());
    QVERIFY(relay.listen());
    m_screen.reset();
    m_fixture->stopApp();
    qputenv("TESSARWIND_BACKEND_URL", QStringLiteral("http://127.0.0.1:%1").arg(relay.port()).toUtf8());
    m_fixture->startApp();
    QVERIFY(QTest::qWaitFor(
        [this] { return state().currentUser().has_value() && !state().blocklistSync().isSynchronising(); },
        10000));
    QVERIFY(state().waitForBackendWork(10000));
    showScreen();

    const bool realMoney = operation.endsWith("real");
    QString placed;
    if (!operation.startsWith("place")) {
        placed = placeStake(realMoney, realMoney ? "10" : "3");
        QVERIFY2(!placed.isEmpty(), qPrintable(m_screen->stakeError()));
    }
    const QString session = operation.startsWith("return") || operation.startsWith("forfeit")
        ? startSession(placed)
        : QString();
    QVERIFY(state().waitForBackendWork(10000));

    StdoutCapture console;
    relay.addFault({TcpRelay::Fault(fault), method, path,
        action.isEmpty() ? QByteArray() : "\"action\":\"" + action + "\""});
    if (operation == "place-trial")
        startPlace(false, "3");
    else if (operation == "place-real")
        startPlace(true, "10");
    else if (operation == "raise-trial")
        startEdit(placed, "5");
    else if (operation == "cut-trial")
        startEdit(placed, "1");
    else if (operation == "edit-real")
        startEdit(placed, "7");
    else if (operation == "remove-trial")
        startRemove(placed);
    else if (operation == "return-trial") {
        Clock::advance(26 * 60 * 1000);
        m_fixture->app().sessions().tick();
    } else if (operation == "forfeit-real") {
        QVERIFY(state().endFocusSession(session));
    }
    QVERIFY(QTest::qWaitFor([&relay] { return relay.faultsMet() == 1; }, 15000));
    waitForOperations();

    restartAndSync();
    if (action == "create-payment-intent") {
        // The hold whose answer was lost is named by nothing: the provider
        // lets it lapse, as the program said.
        QStringList named;
        for (const QJsonObject &row : objects(m_fixture->standin().service("GET", "rows/stakes").json()))
            named.append(row["payment_intent_id"].toString());
        int orphans = 0;
        for (const QJsonObject &intent :
            objects(m_fixture->standin().service("GET", "payments").json()["payment_intents"])) {
            if (intent["status"].toString() != "requires_capture" || named.contains(intent["id"].toString()))
                continue;
            ++orphans;
            QVERIFY(awaitValue(
                m_fixture->app().backend().settlePaymentIntent(HoldAction::Release, intent["id"].toString()))
                        .ok());
        }
        QCOMPARE(orphans, 1);
    }
    verifyAgreement(kStartingCredits);
    const QString asked = operation.startsWith("remove") ? QStringLiteral("removed")
        : operation.startsWith("return")                 ? QStringLiteral("returned")
        : operation.startsWith("forfeit")                ? QStringLiteral("forfeited")
                                                         : QString();
    if (!asked.isEmpty())
        QCOMPARE(rowStatusOf(placed), asked);
    // A row change the backend carried out stands. (A placement whose
    // credit change went unanswered is given up and paid back.)
    QList<QJsonObject> rows;
    for (const QJsonObject &row : objects(m_fixture->standin().service("GET", "rows/stakes").json())) {
        if (row["user_id"].toString().compare(m_userId, Qt::CaseInsensitive) == 0)
            rows.append(row);
    }
    if (operation.startsWith("place") && path == "/rest/v1/stakes") {
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()["amount_cents"].toInteger(), realMoney ? 1000 : 300);
    } else if (operation == "raise-trial" || operation == "cut-trial" || operation == "edit-real") {
        QCOMPARE(rows.size(), 1);
        const qint64 to = operation == "raise-trial" ? 500 : operation == "cut-trial" ? 100 : 700;
        QCOMPARE(rows.first()["amount_cents"].toInteger(), to);
    }
    // Nothing another device did is told where there is none.
    const QStringList lines = console.lines();
    QCOMPARE(linesMatching(lines, QStringLiteral("elsewhere")), 0);
    QCOMPARE(linesMatching(lines, QStringLiteral("Failed to authorize")), 0);
    if (action == "create-payment-intent")
        QCOMPARE(linesMatching(lines, QStringLiteral("The answer to a hold of 1000 cents was lost")), 1);
}

QTEST_MAIN(TestStakeFaults)
#include "tst_stakefaults.moc"
