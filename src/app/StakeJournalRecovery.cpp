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
    QStringList ids;
    for (const StakeOperation &op : load()) {
        // Another account's operations wait for that account.
        if (sameId(op.userId, userId) && !m_running.contains(op.id))
            ids.append(op.id);
    }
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

void StakeJournal::scheduleRetry()
{
    if (m_retry.isActive())
        return;
    m_retryDelayMs = m_retryDelayMs == 0 ? kFirstRetryMs : std::min(2 * m_retryDelayMs, kLongestRetryMs);
    m_retry.start(m_retryDelayMs);
}

void StakeJournal::retryNow()
{
    const QString user = m_account.userId();
    if (!signedInAs(user))
        return;
    if (!m_account.currentUser()) {
        if (const std::optional<AuthUser> signedIn = m_backend.client().currentUser())
            m_account.loadUserProfile(*signedIn);
    }
    const QList<StakeOperation> all = load();
    const bool left = std::any_of(all.cbegin(), all.cend(), [this, &user](const StakeOperation &op) {
        return sameId(op.userId, user) && !m_running.contains(op.id);
    });
    if (!left) {
        // (A profile read again waits longer each time it fails.)
        if (m_account.currentUser())
            m_retryDelayMs = 0;
        return;
    }
    recover(user).then(this, [this, user](const Nothing &) {
        const QList<StakeOperation> after = load();
        if (std::none_of(after.cbegin(), after.cend(),
                [&user](const StakeOperation &op) { return sameId(op.userId, user); }))
            m_retryDelayMs = 0;
    });
}
