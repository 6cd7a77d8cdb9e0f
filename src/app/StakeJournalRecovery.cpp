#include "app/StakeJournal.h"

#include "app/AccountProfile.h"
#include "app/StakeBook.h"
#include "model/Id.h"
#include "platform/BackendClient.h"
#include "platform/Console.h"
#include "services/SupabaseService.h"

#include <algorithm>
#include <memory>

// StakeJournal: settling the stakes of ended sessions, and finishing what
// earlier runs left.

using Kind = StakeOperation::Kind;

namespace {

// The first wait before a run that left work is tried again, and the
// longest; each try that leaves work waits twice as long as the one before.
constexpr int kFirstRetryMs = 5'000;
constexpr int kLongestRetryMs = 5 * 60'000;

bool forfeits(StakeStatus status)
{
    return status == StakeStatus::Forfeited || status == StakeStatus::ForfeitedAbandoned;
}

} // namespace

void StakeJournal::settle(
    const QString &stakeId, const Stake &fallback, HoldAction action, StakeStatus status)
{
    std::optional<Stake> stored;
    if (!m_book.settlesHere(stakeId, stored))
        return;
    // A stake stored here is settled for its own account, signed in or not;
    // one not stored, for the signed-in user.
    const QString user = stored ? stored->userId : m_account.userId();
    if (user == AccountProfile::kLocalUser || user.isEmpty()) {
        // Without an account nothing can be asked of the backend.
        m_book.markSettled(stakeId, status);
        Console::warning(
            QStringLiteral("Tessarwind: Failed to resolve stake %1: not signed in").arg(stakeId));
        return;
    }
    // The stake as it is now: an edit since the session began changed its
    // amount and hold. A stake not stored here is settled as its row stands.
    Stake stake = stored.value_or(fallback);
    stake.id = stakeId;
    stake.userId = user;
    StakeOperation op = StakeOperation::settle(stake, action, status, refunds(stake, status));
    if (!stored)
        op.rowAmountCents = -1;
    // The entry is stored before the stake is marked here: a process ended
    // in between leaves work that a later run finishes, never a stake that
    // ended here with its row and money untouched.
    const bool kept = store(op);
    if (!kept)
        Console::warning(QStringLiteral("Tessarwind: The settings store refused the settlement of stake %1; "
                                        "the next synchronisation finishes it")
                             .arg(stakeId));
    m_book.markSettled(stakeId, status);
    if (!kept)
        return;
    if (!signedInAs(user)) {
        // Its account is signed out: the entry waits for its next sign-in.
        Console::info(QStringLiteral("Tessarwind: Stake %1 is resolved as %2 when its account signs in again")
                          .arg(stakeId, status.rawValue()));
        return;
    }
    begin(op, Mode::Live, true);
}

void StakeJournal::finishLocalEnd(const Stake &stake)
{
    if (covers(stake.id) || !signedInAs(stake.userId))
        return;
    // Its money moved or not, nothing here says: the row still grants it,
    // so the end is carried out whole, the row first.
    Console::info(QStringLiteral("Tessarwind: Stake %1 ended here as %2 while its row still says authorized; "
                                 "finishing it")
                      .arg(stake.id, stake.status.rawValue()));
    begin(StakeOperation::settle(stake, forfeits(stake.status) ? HoldAction::Charge : HoldAction::Release,
              stake.status, refunds(stake, stake.status)),
        Mode::Recovery);
}

bool StakeJournal::refunds(const Stake &stake, StakeStatus status)
{
    // A trial stake returned by its finished session or removed gives its
    // credits back; a cancelled or forfeited one does not. The credits are
    // read and written at the backend, whether a profile is loaded here or
    // not.
    return stake.isTrial && (status == StakeStatus::Returned || status == StakeStatus::Removed);
}

Future<Nothing> StakeJournal::recover(const QString &userId)
{
    const std::optional<QList<StakeOperation>> all = load();
    if (!all) {
        // Nothing is decided from a journal that could not be read.
        scheduleRetry();
        return Future<Nothing>::ready(Nothing());
    }
    QStringList ids;
    for (const StakeOperation &op : *all) {
        // Another account's operations wait for that account.
        if (sameId(op.userId, userId) && !m_running.contains(op.id))
            ids.append(op.id);
    }
    return recoverEntries(ids);
}

Future<Nothing> StakeJournal::recoverEntries(const QStringList &ids)
{
    Promise<Nothing> done;
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [this, ids, done, weakNext = std::weak_ptr(next)](qsizetype index) {
        if (index >= ids.size()) {
            done.resolve(Nothing());
            return;
        }
        const auto self = weakNext.lock();
        const std::optional<StakeOperation> op = operation(ids.at(index));
        if (!op || m_running.contains(op->id)) {
            (*self)(index + 1);
            return;
        }
        begin(*op, Mode::Recovery, true).then(this, [self, index](const End &) { (*self)(index + 1); });
    };
    (*next)(0);
    return done.future();
}

void StakeJournal::scheduleRetry(const QString &id)
{
    RetryWait &wait = m_retryWaits[id];
    // Already waiting: another failure before its time does not make it
    // wait longer.
    if (wait.delayMs != 0 && !wait.due.isForever() && !wait.due.hasExpired())
        return;
    wait.delayMs = wait.delayMs == 0 ? kFirstRetryMs : std::min(2 * wait.delayMs, kLongestRetryMs);
    wait.due = QDeadlineTimer(wait.delayMs);
    armRetry();
}

void StakeJournal::armRetry()
{
    std::optional<qint64> soonest;
    for (const RetryWait &wait : std::as_const(m_retryWaits)) {
        if (wait.delayMs == 0 || wait.due.isForever())
            continue;
        const qint64 left = std::max<qint64>(0, wait.due.remainingTime());
        soonest = soonest ? std::min(*soonest, left) : left;
    }
    if (!soonest) {
        m_retry.stop();
        return;
    }
    m_retry.start(int(*soonest));
}

void StakeJournal::retryNow()
{
    const QString user = m_account.userId();
    QStringList due;
    for (auto wait = m_retryWaits.begin(); wait != m_retryWaits.end(); ++wait) {
        if (wait->delayMs != 0 && !wait->due.isForever() && wait->due.hasExpired()) {
            due.append(wait.key());
            // Taken: the next failure waits longer.
            wait->due = QDeadlineTimer(QDeadlineTimer::Forever);
        }
    }
    if (!signedInAs(user)) {
        // Signed out: the entries wait for their account's next sign-in.
        armRetry();
        return;
    }
    due.removeAll(QString());
    if (!m_account.currentUser()) {
        if (const std::optional<AuthUser> signedIn = m_backend.client().currentUser())
            m_account.loadUserProfile(*signedIn);
    }
    // (A profile read again waits longer each time it fails.)
    if (m_account.currentUser())
        m_retryWaits.remove(QString());
    const std::optional<QList<StakeOperation>> all = load();
    if (!all) {
        for (const QString &id : std::as_const(due))
            scheduleRetry(id);
        return armRetry();
    }
    QStringList ids;
    for (const QString &id : std::as_const(due)) {
        const auto op = std::find_if(
            all->cbegin(), all->cend(), [&id](const StakeOperation &kept) { return kept.id == id; });
        if (op == all->cend())
            m_retryWaits.remove(id);
        else if (sameId(op->userId, user) && !m_running.contains(id))
            ids.append(id);
    }
    armRetry();
    recoverEntries(ids);
}
