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

const QString kCompleteStake = QStringLiteral("complete-stake");
const QString kForfeitStake = QStringLiteral("forfeit-stake");

void printFailure(const QString &stakeId, const QString &error)
{
    Console::print(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2").arg(stakeId, error));
}

} // namespace

// MARK: ends reported by the engine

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

void AppState::handleBlockingStateChanged()
{
    sessionManager().applyBlockingForAllSessions(m_blocklists);
}

// MARK: ends asked for on the screens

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
    const QDateTime now = Clock::now();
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
    if (removed->isActiveNow())
        resolveSessionStake(*removed, kForfeitStake, StakeStatus::Forfeited);
    else
        resolveSessionStake(*removed, kCompleteStake, StakeStatus::Returned);
    return removed;
}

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
    const bool penaltyFree = isPenaltyFreeStop(*removed);
    if (!removed->isActive)
        endHistory(removed->historyId, QStringLiteral("completed"));
    else if (penaltyFree)
        endHistory(removed->historyId, QStringLiteral("pomodoro_penalty_free"));
    else
        endHistory(removed->historyId, QStringLiteral("pomodoro_quit_early"));

    if (removed->isActive && (removed->isWorkPhase || !penaltyFree))
        resolveSessionStake(*removed, kForfeitStake, StakeStatus::Forfeited);
    else
        resolveSessionStake(*removed, kCompleteStake, StakeStatus::Returned);
}

// MARK: history and stakes

void AppState::endHistory(const std::optional<QString> &historyId, const QString &status)
{
    if (!historyId)
        return;
    statistics().recordSessionEnd(*historyId, status);
    // Quitting waits for the backend copy as it waits for stake resolutions.
    m_pendingWork.track(statistics().remoteWrites().whenIdle());
}

void AppState::resolveStake(const QString &stakeId, const std::optional<QString> &paymentIntentId,
    bool isTrial, const QString &action, StakeStatus status)
{
    QList<Stake> stakes = loadStakes();
    const auto found = std::find_if(
        stakes.begin(), stakes.end(), [&stakeId](const Stake &stake) { return stake.id == stakeId; });
    const QString user = userId();

    if (found != stakes.end()) {
        // A stake is settled once: a forfeited stake is never given back
        // later, a returned one never charged.
        if (found->status != StakeStatus::Authorized) {
            Console::print(QStringLiteral("Tessarwind: Stake %1 was already resolved as %2; left as it is")
                               .arg(stakeId, found->status.rawValue()));
            return;
        }
        // Another account's stake (its session outlived a sign-out) is left
        // for that account.
        if (found->userId.compare(user, Qt::CaseInsensitive) != 0) {
            Console::print(
                QStringLiteral("Tessarwind: Stake %1 belongs to another account; left for it to resolve")
                    .arg(stakeId));
            return;
        }
        found->status = status;
        found->resolvedAt = Clock::now();
    }
    saveStakes(stakes);

    Stake settled;
    settled.id = stakeId;
    settled.paymentIntentId = paymentIntentId;
    settled.isTrial = isTrial;
    const bool wasFound = found != stakes.end();
    if (wasFound)
        settled.amountCents = found->amountCents;
    if (user == kLocalUser) {
        // Without an account nothing can be asked of the backend.
        printFailure(stakeId, QStringLiteral("not signed in"));
        return;
    }
    resolveInBackground(settled, action, status, user, wasFound);
}

void AppState::resolveInBackground(
    const Stake &stake, const QString &action, StakeStatus status, const QString &userId, bool found)
{
    Promise<Nothing> done;
    const QString stakeId = stake.id;
    const auto updateRow = [this, stakeId, userId, status, done] {
        updateStakeRow(stakeId, userId, status).then([done](const Nothing &) { done.resolve(Nothing()); });
    };
    const auto fail = [stakeId, done](const QString &error) {
        printFailure(stakeId, error);
        done.resolve(Nothing());
    };

    if (stake.isTrial) {
        // Only a stake given back, known here, with a profile to credit, is
        // refunded; the refund is based on the latest balance.
        if (status == StakeStatus::Returned && found && m_currentUser) {
            adjustTrialCredits(stake.amountCents, userId)
                .then(this, [updateRow, fail](const Result<qint64, SupabaseServiceError> &balance) {
                    if (!balance)
                        fail(balance.error().description());
                    else
                        updateRow();
                });
        } else {
            updateRow();
        }
    } else if (stake.paymentIntentId) {
        backend()
            .callEdgeFunction(action, {{QStringLiteral("payment_intent_id"), *stake.paymentIntentId}})
            .then(this,
                [updateRow, fail](const Result<SupabaseService::StringMap, SupabaseServiceError> &answer) {
                    if (!answer)
                        fail(answer.error().description());
                    else
                        updateRow();
                });
    } else {
        updateRow();
    }
    m_pendingWork.track(done.future());
    m_pendingResolutions.track(done.future());
}

Future<Nothing> AppState::updateStakeRow(const QString &stakeId, const QString &userId, StakeStatus status)
{
    Promise<Nothing> done;
    backend()
        .updateStakeStatus(stakeId, userId, status.rawValue())
        .then(this, [stakeId, status, done](const Result<Nothing, SupabaseServiceError> &result) {
            if (result)
                Console::print(
                    QStringLiteral("Tessarwind: Stake %1 resolved as %2").arg(stakeId, status.rawValue()));
            else
                printFailure(stakeId, result.error().description());
            done.resolve(Nothing());
        });
    return done.future();
}

Future<Result<qint64, SupabaseServiceError>> AppState::adjustTrialCredits(
    qint64 deltaCents, const QString &userId)
{
    Promise<Result<qint64, SupabaseServiceError>> answer;
    // One change after another, each on the balance the one before left, so
    // two refunds in the same second both count.
    m_creditChanges.enqueue([this, deltaCents, userId, answer]() -> Future<Nothing> {
        if (!m_currentUser) {
            answer.resolve(SupabaseServiceError::notAuthenticated());
            return Future<Nothing>::ready(Nothing());
        }
        const qint64 balance = m_currentUser->trialCreditsCents + deltaCents;
        Promise<Nothing> stepDone;
        backend()
            .updateTrialCredits(userId, balance, SupabaseService::kPlatform)
            .then(
                this, [this, balance, answer, stepDone](const Result<Nothing, SupabaseServiceError> &result) {
                    if (result && m_currentUser) {
                        UserProfile user = *m_currentUser;
                        user.trialCreditsCents = balance;
                        setCurrentUser(user);
                    }
                    if (result)
                        answer.resolve(balance);
                    else
                        answer.resolve(result.error());
                    stepDone.resolve(Nothing());
                });
        return stepDone.future();
    });
    return answer.future();
}

// MARK: confirmations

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

bool AppState::confirmEndStakedSession(qint64 amountCents, bool isTrial)
{
    // The alert runs a nested event loop: a second end asked for meanwhile
    // is refused rather than stacking a second alert.
    static bool showing = false;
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
