// AppState: how each session ends, and how its stake is settled.

#include "app/AppState.h"

#include "engine/NotificationService.h"
#include "engine/SessionManager.h"
#include "model/Money.h"
#include "model/StorageService.h"
#include "platform/AlertPresenter.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/StatisticsService.h"
#include "services/SupabaseService.h"

namespace {

// Action names stored on each owed stake action; for a stake that is not a trial and still has its
// payment to make, settleInBackground calls the backend edge function with this name, passing the
// payment intent id.
const QString kCompleteStake = QStringLiteral("complete-stake");
const QString kForfeitStake = QStringLiteral("forfeit-stake");

// Only logs. A failed settlement is not retried here; it stays in the owed list and is sent again
// when settleOwedStakes next runs for that account.
void printFailure(const QString &stakeId, const QString &error)
{
    Console::warning(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2").arg(stakeId, error));
}

} // namespace

// A session that reaches its own end returns its stake and closes its history as "completed". The
// two scheduled and pomodoro handlers below follow the same pattern.
void AppState::handleFocusSessionExpired(const FocusSession &session)
{
    resolveSessionStake(session, kCompleteStake, StakeStatus::Returned);
    endHistory(session.historyId, QStringLiteral("completed"));
}

void AppState::handleScheduledSessionExpired(const ScheduledSession &session)
{
    resolveSessionStake(session, kCompleteStake, StakeStatus::Returned);
    endHistory(session.historyId, QStringLiteral("completed"));
}

void AppState::handlePomodoroSessionCompleted(const PomodoroSession &session)
{
    resolveSessionStake(session, kCompleteStake, StakeStatus::Returned);
    endHistory(session.historyId, QStringLiteral("completed"));
}

// Reapplies blocking for every session against the current blocklists, so a change in which
// sessions block takes effect.
void AppState::handleBlockingStateChanged()
{
    sessionManager().applyBlockingForAllSessions(m_blocklists);
}

// An unknown id returns nullopt with no history or stake change. Otherwise the session was ended
// before its time: history "quit_early", stake forfeited.
std::optional<FocusSession> AppState::endFocusSession(const QString &id)
{
    const std::optional<FocusSession> removed = sessionManager().endFocusSession(id, m_blocklists);
    if (!removed)
        return std::nullopt;
    endHistory(removed->historyId, QStringLiteral("quit_early"));
    resolveSessionStake(*removed, kForfeitStake, StakeStatus::Forfeited);
    return removed;
}

std::optional<ScheduledSession> AppState::cancelScheduledSession(const QString &id)
{
    const std::optional<ScheduledSession> removed = sessionManager().endScheduledSession(id, m_blocklists);
    if (!removed)
        return std::nullopt;
    // Compares against one fixed "now" so both bounds use the same instant.
    const QDateTime now = Clock::now();
    // Only a session inside its window forfeits. Example: start 10:00, end 11:00. Cancelling at
    // 10:30 closes history as "quit_early" and forfeits. Cancelling at 9:50, or at exactly 11:00
    // (the end bound is exclusive), closes it as "cancelled" with the complete-stake action.
    if (removed->startTime <= now && now < removed->endTime) {
        endHistory(removed->historyId, QStringLiteral("quit_early"));
        resolveSessionStake(*removed, kForfeitStake, StakeStatus::Forfeited);
    } else {
        endHistory(removed->historyId, QStringLiteral("cancelled"));
        resolveSessionStake(*removed, kCompleteStake, StakeStatus::Cancelled);
    }
    return removed;
}

std::optional<RepeatingSession> AppState::deleteRepeatingSession(const QString &id)
{
    const std::optional<RepeatingSession> removed = sessionManager().endRepeatingSession(id, m_blocklists);
    if (!removed)
        return std::nullopt;
    // Repeating sessions end no history here. Deleting during an active window forfeits the stake;
    // deleting between windows returns it.
    if (removed->isActiveNow())
        resolveSessionStake(*removed, kForfeitStake, StakeStatus::Forfeited);
    else
        resolveSessionStake(*removed, kCompleteStake, StakeStatus::Returned);
    return removed;
}

// True only for an active session in a break, and only in the last cycle's break or when breaks
// are penalty-free. Example: totalCycles 4, break of cycle 4 gives true; break of cycle 2 without
// penaltyFreeBreaks gives false; any work phase gives false.
bool AppState::isPenaltyFreeStop(const PomodoroSession &session)
{
    if (!session.isActive || session.isWorkPhase)
        return false;
    return session.currentCycle == session.totalCycles || session.penaltyFreeBreaks;
}

void AppState::stopPomodoroSession(const QString &id)
{
    const std::optional<PomodoroSession> removed = sessionManager().endPomodoroSession(id, m_blocklists);
    if (!removed)
        return;
    // Computed before branching because both the history status and the stake outcome depend on
    // it.
    const bool penaltyFree = isPenaltyFreeStop(*removed);
    // An inactive session had already finished, so it counts as "completed", whatever the phase.
    if (!removed->isActive)
        endHistory(removed->historyId, QStringLiteral("completed"));
    else if (penaltyFree)
        endHistory(removed->historyId, QStringLiteral("pomodoro_penalty_free"));
    else
        endHistory(removed->historyId, QStringLiteral("pomodoro_quit_early"));

    // isPenaltyFreeStop is already false in a work phase, so this forfeits exactly when the
    // session was active and the stop was not penalty-free. Every other case returns the stake.
    if (removed->isActive && (removed->isWorkPhase || !penaltyFree))
        resolveSessionStake(*removed, kForfeitStake, StakeStatus::Forfeited);
    else
        resolveSessionStake(*removed, kCompleteStake, StakeStatus::Returned);
}

// A session with no history id records nothing and adds no pending work.
void AppState::endHistory(const std::optional<QString> &historyId, const QString &status)
{
    if (!historyId)
        return;
    statistics().recordSessionEnd(*historyId, status);
    // Quitting waits for the backend copy as it waits for stake resolutions.
    m_pendingWork.track(statistics().remoteWrites().whenIdle());
}

// Predicts whether resolveStake would act on this stake now, using the same rules. A stake missing
// from the local list counts as settling whenever someone is signed in. A known one settles only
// while still Authorized and owned by the current user, compared case-insensitively.
bool AppState::stakeSettlesHere(const QString &stakeId) const
{
    const QString user = userId();
    const QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.cbegin(), stakes.cend(), [&stakeId](const Stake &stake) { return stake.id == stakeId; });
    if (found == stakes.cend())
        return user != kLocalUser;
    return found->status == StakeStatus::Authorized && found->userId.compare(user, Qt::CaseInsensitive) == 0;
}

// Settles locally first, then keeps what is owed to the backend and sends it.
void AppState::resolveStake(const QString &stakeId, const std::optional<QString> &paymentIntentId,
    bool isTrial, const QString &action, StakeStatus status)
{
    QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.begin(), stakes.end(), [&stakeId](const Stake &stake) { return stake.id == stakeId; });
    const QString user = userId();

    // A stake absent locally skips the status change but still goes on to the backend request
    // below.
    if (found != stakes.end()) {
        // A stake is settled once: a forfeited stake is never given back
        // later, a returned one never charged.
        if (found->status != StakeStatus::Authorized) {
            Console::info(QStringLiteral("Tessarwind: Stake %1 was already resolved as %2; left as it is")
                              .arg(stakeId, found->status.rawValue()));
            return;
        }
        // Another account's stake (its session outlived a sign-out) is left
        // for that account.
        if (found->userId.compare(user, Qt::CaseInsensitive) != 0) {
            Console::info(
                QStringLiteral("Tessarwind: Stake %1 belongs to another account; left for it to resolve")
                    .arg(stakeId));
            return;
        }
        // Status and resolvedAt change only for an Authorized stake of the current user; the two
        // early returns leave both the list and the backend untouched.
        found->status = status;
        found->resolvedAt = Clock::now();
    }
    // The list is saved even when the stake was not found, in which case it is written back
    // unchanged.
    saveStakes(stakes);

    const bool wasFound = found != stakes.end();
    // Signed out: the local status is already saved, but nothing is kept as owed, so this stake
    // never reaches the backend from here.
    if (user == kLocalUser) {
        // Without an account nothing can be asked of the backend.
        printFailure(stakeId, QStringLiteral("not signed in"));
        return;
    }
    OwedStakeAction owed;
    owed.stakeId = stakeId;
    owed.userId = user;
    owed.paymentIntentId = paymentIntentId;
    owed.isTrial = isTrial;
    // An unknown stake carries 0; its amount is never used, because an unknown trial stake is
    // marked paymentDone below.
    owed.amountCents = wasFound ? found->amountCents : 0;
    owed.action = action;
    owed.status = status;
    // Only a trial stake given back, known here, with a profile to credit, is
    // refunded; a real-money stake moves money only through its hold.
    owed.paymentDone = isTrial ? !(status == StakeStatus::Returned && wasFound && m_currentUser)
                               : !paymentIntentId.has_value();
    // Kept before anything is sent: whatever happens to the requests or the
    // process, a later run knows what is still owed.
    keepOwedStakeAction(owed);
    // Runs after the owed action is stored, so paid() and forgetOwedStakeAction in
    // settleInBackground find it.
    settleInBackground(owed);
}

// Signed out, nothing is sent. Owed actions of other accounts stay stored until that account signs
// in.
void AppState::settleOwedStakes()
{
    const QString user = userId();
    if (user == kLocalUser)
        return;
    for (const OwedStakeAction &owed : loadOwedStakeActions()) {
        // Another account's settlements wait for that account.
        if (owed.userId.compare(user, Qt::CaseInsensitive) == 0)
            settleInBackground(owed);
    }
}

// Settles one owed action in steps: money (if not paymentDone), then the stake row, then the
// record is dropped.
void AppState::settleInBackground(const OwedStakeAction &owed)
{
    const QString stakeId = owed.stakeId;
    // m_settling keeps one settlement per stake id in flight. A second call for the same id
    // returns without tracking anything, and the running attempt carries on.
    if (m_settling.contains(stakeId))
        return;
    m_settling.insert(stakeId);

    Promise<Nothing> done;
    // Every path ends in finish, which frees the id for a later attempt and resolves the tracked
    // future.
    const auto finish = [this, stakeId, done] {
        m_settling.remove(stakeId);
        done.resolve(Nothing());
    };
    // The row changes only once the money moved; it is forgotten here only
    // once the row says so.
    const auto updateRow = [this, owed, finish] {
        // If the row update fails, the owed action stays stored and is retried on the next
        // settleOwedStakes.
        updateStakeRow(owed.stakeId, owed.userId, owed.status).then(this, [this, owed, finish](bool updated) {
            if (updated)
                forgetOwedStakeAction(owed.stakeId);
            finish();
        });
    };
    // Records the finished payment in the stored copy before the row update, so a retry after a
    // failed row update skips straight to updateRow. If no stored copy exists, only the row is
    // updated.
    const auto paid = [this, stakeId, updateRow] {
        if (std::optional<OwedStakeAction> kept = owedStakeAction(stakeId)) {
            kept->paymentDone = true;
            keepOwedStakeAction(*kept);
        }
        updateRow();
    };
    // On a failed payment step the row stays untouched and the owed action stays as stored.
    const auto fail = [stakeId, finish](const QString &error) {
        printFailure(stakeId, error);
        finish();
    };

    if (owed.paymentDone) {
        updateRow();
    } else if (owed.isTrial) {
        // The refund lands on the balance the backend holds; when that is
        // already the balance an earlier attempt set, it arrived then.
        changeTrialCredits(owed.userId,
            [this, stakeId, amount = owed.amountCents](qint64 balance) -> std::optional<qint64> {
                // Makes the refund idempotent. Example: balance 500, amount 200. Target 700 is
                // stored before the write. If the write lands but the process stops before paid(),
                // the next attempt reads 700, which equals creditsTarget, so it returns nullopt.
                // changeTrialCredits then reports success without writing, and paid() runs.
                std::optional<OwedStakeAction> kept = owedStakeAction(stakeId);
                if (kept && kept->creditsTarget == balance)
                    return std::nullopt;
                const qint64 target = balance + amount;
                if (kept) {
                    kept->creditsTarget = target;
                    keepOwedStakeAction(*kept);
                }
                return target;
            })
            .then(this, [paid, fail](const Result<qint64, SupabaseServiceError> &balance) {
                if (!balance)
                    fail(balance.error().description());
                else
                    paid();
            });
    } else {
        // Reached only when paymentDone is false for a non-trial action, which resolveStake sets
        // only when a payment intent id exists.
        backend()
            .callEdgeFunction(
                owed.action, {{QStringLiteral("payment_intent_id"), owed.paymentIntentId.value()}})
            .then(this, [paid, fail](const Result<SupabaseService::StringMap, SupabaseServiceError> &answer) {
                if (!answer)
                    fail(answer.error().description());
                else
                    paid();
            });
    }
    // Tracked in two places: m_pendingWork, which quitting waits on, and m_pendingResolutions.
    m_pendingWork.track(done.future());
    m_pendingResolutions.track(done.future());
}

// Never fails as a future. It resolves true when the backend accepted the status and false after
// logging the error.
Future<bool> AppState::updateStakeRow(const QString &stakeId, const QString &userId, StakeStatus status)
{
    Promise<bool> done;
    backend()
        .updateStakeStatus(stakeId, userId, status.rawValue())
        .then(this, [stakeId, status, done](const Result<Nothing, SupabaseServiceError> &result) {
            if (result)
                Console::info(
                    QStringLiteral("Tessarwind: Stake %1 resolved as %2").arg(stakeId, status.rawValue()));
            else
                printFailure(stakeId, result.error().description());
            done.resolve(bool(result));
        });
    return done.future();
}

QList<OwedStakeAction> AppState::loadOwedStakeActions() const
{
    // Missing or unreadable storage reads as an empty list.
    return storage().loadOwedStakeActions().value_or(QList<OwedStakeAction>());
}

std::optional<OwedStakeAction> AppState::owedStakeAction(const QString &stakeId) const
{
    for (const OwedStakeAction &owed : loadOwedStakeActions()) {
        if (owed.stakeId == stakeId)
            return owed;
    }
    return std::nullopt;
}

// Replaces the stored entry with the same stake id or appends a new one, then rewrites the whole
// list.
void AppState::keepOwedStakeAction(const OwedStakeAction &owed)
{
    QList<OwedStakeAction> all = loadOwedStakeActions();
    const auto found = std::find_if(all.begin(), all.end(),
        [&owed](const OwedStakeAction &kept) { return kept.stakeId == owed.stakeId; });
    if (found != all.end())
        *found = owed;
    else
        all.append(owed);
    storage().saveOwedStakeActions(all);
}

void AppState::forgetOwedStakeAction(const QString &stakeId)
{
    QList<OwedStakeAction> all = loadOwedStakeActions();
    // Storage is rewritten only when an entry was actually removed.
    if (all.removeIf([&stakeId](const OwedStakeAction &kept) { return kept.stakeId == stakeId; }) > 0)
        storage().saveOwedStakeActions(all);
}

// Always writes held balance plus delta, through the same queue as every other credit change.
Future<Result<qint64, SupabaseServiceError>> AppState::adjustTrialCredits(
    qint64 deltaCents, const QString &userId)
{
    return changeTrialCredits(userId, [deltaCents](qint64 balance) { return balance + deltaCents; });
}

// The callback maps the backend's current balance to a new one. Returning nullopt means no write:
// the held balance is kept and reported as success.
Future<Result<qint64, SupabaseServiceError>> AppState::changeTrialCredits(
    const QString &userId, const std::function<std::optional<qint64>(qint64)> &newBalance)
{
    Promise<Result<qint64, SupabaseServiceError>> answer;
    // The balance the profile shows and stores, after each change that the
    // backend accepted: a later run starts from it, not from an older one.
    const auto keepBalance = [this](qint64 balance) {
        if (!m_currentUser)
            return;
        UserProfile user = *m_currentUser;
        user.trialCreditsCents = balance;
        setCurrentUser(user);
        storage().saveUserProfile(user);
    };
    // One change after another, each on the balance the backend holds when
    // its turn comes, so two refunds in the same second both count and a
    // balance remembered from an earlier run is never built on.
    m_creditChanges.enqueue([this, userId, newBalance, keepBalance, answer]() -> Future<Nothing> {
        // Checked when this step's turn comes, not at enqueue time, so a sign-out in between
        // answers notAuthenticated.
        if (!m_currentUser) {
            answer.resolve(SupabaseServiceError::notAuthenticated());
            return Future<Nothing>::ready(Nothing());
        }
        Promise<Nothing> stepDone;
        backend()
            .fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)
            .then(this,
                [this, userId, newBalance, keepBalance, answer, stepDone](
                    const Result<qint64, SupabaseServiceError> &held) {
                    // A failed read resolves the answer with its error and still releases the
                    // queue for the next change.
                    if (!held) {
                        answer.resolve(held.error());
                        stepDone.resolve(Nothing());
                        return;
                    }
                    const std::optional<qint64> balance = newBalance(held.value());
                    if (!balance) {
                        keepBalance(held.value());
                        answer.resolve(held.value());
                        stepDone.resolve(Nothing());
                        return;
                    }
                    backend()
                        .updateTrialCredits(userId, *balance, SupabaseService::kPlatform)
                        .then(this,
                            [keepBalance, balance, answer, stepDone](
                                const Result<Nothing, SupabaseServiceError> &result) {
                                // The profile is updated only after the backend accepted the
                                // write; a failed write leaves it unchanged.
                                if (result) {
                                    keepBalance(*balance);
                                    answer.resolve(*balance);
                                } else {
                                    answer.resolve(result.error());
                                }
                                stepDone.resolve(Nothing());
                            });
                });
        return stepDone.future();
    });
    return answer.future();
}

// Returns true only when "Confirm" is the button returned; "Cancel" or any other result gives
// false.
bool AppState::confirmStake(qint64 amountCents)
{
    Alert alert;
    alert.style = Alert::Style::Informational;
    alert.message = QStringLiteral("Confirm Stake");
    alert.informativeText = QStringLiteral("You have ") + Money::dollars(amountCents)
        + QStringLiteral(
            " at stake. If you end this session early, quit the app, or shut down your computer, "
            "your stake will be forfeited. Complete the session to get it back!");
    alert.buttons = {QStringLiteral("Confirm"), QStringLiteral("Cancel")};
    return AlertPresenter::shared().run(alert) == QLatin1String("Confirm");
}

// Returns true only for "End Anyway". Cancelling sends a session-continues notification with the
// amount.
bool AppState::confirmEndStakedSession(qint64 amountCents, bool isTrial)
{
    // The alert runs a nested event loop: a second end asked for meanwhile
    // is refused rather than stacking a second alert.
    static bool showing = false;
    // The flag is function-static, so it is shared by every AppState.
    if (showing)
        return false;
    showing = true;

    const QString amount = Money::dollars(amountCents);
    Alert alert;
    alert.style = Alert::Style::Warning;
    alert.message = QStringLiteral("You will lose your stake!");
    alert.informativeText = QStringLiteral("You have ") + amount
        + (isTrial ? QStringLiteral(" (trial)") : QString())
        + QStringLiteral(
            " at stake. Ending this session will forfeit your stake and unblock its blocked sites.");
    alert.buttons = {QStringLiteral("Cancel"), QStringLiteral("End Anyway")};
    alert.destructiveButton = 1;
    const bool endAnyway = AlertPresenter::shared().run(alert) == QLatin1String("End Anyway");
    if (!endAnyway) {
        NotificationService::shared().sendSessionContinues(
            (isTrial ? QStringLiteral("trial stake of ") : QStringLiteral("stake of ")) + amount);
    }
    showing = false;
    return endAnyway;
}
