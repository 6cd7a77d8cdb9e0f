#include "app/StakeJournal.h"

#include "app/AccountProfile.h"
#include "app/StakeBook.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/OrderedWork.h"
#include "services/SupabaseService.h"

#include <QDateTime>

#include <algorithm>
#include <memory>

using Kind = StakeOperation::Kind;
using StepKind = StakeStep::Kind;
using StepState = StakeStep::State;

namespace {

const QString kNoCard = QStringLiteral("No payment method on file. Add a card first.");
const QString kPlacementShort
    = QStringLiteral("Not enough trial credits. Switch to Real Money or lower the amount.");
const QString kEditShort = QStringLiteral("Not enough trial credits for this amount.");

// How far the backend's clock may be from this one when a row's creation
// time is held against the moment its insert was sent.
constexpr qint64 kClockSlackMs = 2000;

qint64 wallClockMs()
{
    // Compared with the backend's own time stamps, not a session's time.
    return QDateTime::currentMSecsSinceEpoch();
}

QString key(const QString &stakeId)
{
    return stakeId.toLower();
}

} // namespace

StakeJournal::StakeJournal(StorageService &storage, SupabaseService &backend, AccountProfile &account,
    StakeBook &book, SessionManager &sessions, PendingWork &backendWork, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_backend(backend)
    , m_account(account)
    , m_book(book)
    , m_sessions(sessions)
    , m_backendWork(backendWork)
{
    m_unreadable = m_storage.loadStakeJournal().unreadable;
    m_account.setUnknownSettler([this](const QString &userId) { return settleUnknownCredits(userId); });
}

StakeJournal::~StakeJournal()
{
    m_account.setUnknownSettler({});
}

// --- the stored operations ---

QList<StakeOperation> StakeJournal::load() const
{
    return m_storage.loadStakeJournal().operations;
}

std::optional<StakeOperation> StakeJournal::operation(const QString &id) const
{
    for (const StakeOperation &op : load()) {
        if (op.id == id)
            return op;
    }
    return std::nullopt;
}

void StakeJournal::save(const StakeOperation &op)
{
    QList<StakeOperation> all = load();
    const auto found = std::find_if(
        all.begin(), all.end(), [&op](const StakeOperation &kept) { return kept.id == op.id; });
    if (found != all.end())
        *found = op;
    else
        all.append(op);
    m_storage.saveStakeJournal(all);
}

void StakeJournal::update(const QString &id, const Change &change)
{
    if (std::optional<StakeOperation> op = operation(id)) {
        change(*op);
        save(*op);
    }
}

void StakeJournal::updateStep(const QString &id, qsizetype index, const StepChange &change)
{
    update(id, [index, &change](StakeOperation &op) {
        if (index < op.current().size())
            change(op.current()[index]);
    });
}

void StakeJournal::forget(const QString &id)
{
    QList<StakeOperation> all = load();
    if (all.removeIf([&id](const StakeOperation &op) { return op.id == id; }) > 0)
        m_storage.saveStakeJournal(all);
}

bool StakeJournal::holdsStake(const QString &stakeId) const
{
    if (m_busyStakes.contains(key(stakeId)) || !m_waiting.value(key(stakeId)).isEmpty())
        return true;
    for (const StakeOperation &op : load()) {
        if (!sameId(op.stakeId, stakeId))
            continue;
        // An unfinished edit holds its stake; a removal cut off before the
        // stake left here (the process ended) holds it until a later run
        // finishes it.
        if (m_running.contains(op.id) || (op.kind == Kind::Edit && !op.isCommitted()))
            return true;
        if (op.kind == Kind::Remove) {
            const std::optional<Stake> stake = m_book.stake(stakeId);
            if (stake && stake->status == StakeStatus::Authorized)
                return true;
        }
    }
    return false;
}

bool StakeJournal::settles(const QString &stakeId) const
{
    const QList<StakeOperation> all = load();
    return std::any_of(all.cbegin(), all.cend(), [&stakeId](const StakeOperation &op) {
        return (op.kind == Kind::Settle || op.kind == Kind::Remove) && sameId(op.stakeId, stakeId);
    });
}

bool StakeJournal::mayOwnRow(const Stake &row) const
{
    for (const StakeOperation &op : load()) {
        if (op.kind != Kind::Place)
            continue;
        // A placement's own row, named or not yet.
        if (sameId(op.stakeId, row.id))
            return true;
        if (!op.stakeId.isEmpty())
            continue;
        const auto sent = [&](const QList<StakeStep> &steps) {
            return std::any_of(steps.cbegin(), steps.cend(), [&](const StakeStep &step) {
                const bool unknownInsert = step.state == StepState::Sent && step.kind == StepKind::InsertRow;
                const bool unknownTakeBack
                    = step.state != StepState::Done && step.kind == StepKind::DeleteRow;
                return (unknownInsert || unknownTakeBack) && placementMayOwn(op, step, row);
            });
        };
        if (sent(op.steps) || sent(op.undo))
            return true;
    }
    return false;
}

bool StakeJournal::signedInAs(const QString &userId) const
{
    // No step goes out with another user's session, or with none.
    const std::optional<AuthUser> user = m_backend.client().currentUser();
    return m_account.isAuthenticated() && user && sameId(user->id, userId)
        && sameId(m_account.userId(), userId);
}

// --- runs ---

Future<StakeJournal::End> StakeJournal::start(const StakeOperation &operation)
{
    return begin(operation, Mode::Live);
}

void StakeJournal::settle(
    const QString &stakeId, const Stake &fallback, HoldAction action, StakeStatus status)
{
    std::optional<Stake> stored;
    if (!m_book.settleLocally(stakeId, status, stored))
        return;
    const QString user = m_account.userId();
    if (user == AccountProfile::kLocalUser) {
        // Without an account nothing can be asked of the backend.
        Console::warning(
            QStringLiteral("Tessarwind: Failed to resolve stake %1: not signed in").arg(stakeId));
        return;
    }
    // The stake as it is now: an edit since the session began changed its
    // amount and hold. A stake not stored here is settled as the session
    // knew it, with no refund.
    Stake stake = stored.value_or(fallback);
    stake.id = stakeId;
    stake.userId = user;
    if (!stored)
        stake.amountCents = 0;
    const bool refund = stake.isTrial && status == StakeStatus::Returned && stored && m_account.currentUser();
    StakeOperation op = StakeOperation::settle(stake, action, status, refund);
    if (!stored) {
        // Nothing known of its amount: the row is written whatever it says.
        op.rowAmountCents = -1;
    }
    begin(op, Mode::Live);
}

Future<StakeJournal::End> StakeJournal::begin(const StakeOperation &operation, Mode mode)
{
    // Kept before anything is sent: whatever happens to the requests or the
    // process, a later run knows what is still owed.
    save(operation);
    Run r;
    r.id = operation.id;
    r.mode = mode;
    m_running.insert(operation.id);
    m_runs.track(settled(r.end.future()));
    m_backendWork.track(settled(r.end.future()));
    const QString stakeId = operation.stakeId;
    if (!stakeId.isEmpty() && m_busyStakes.contains(key(stakeId))) {
        // Waits for the stake's operation under way.
        m_waiting[key(stakeId)].append([this, r] { run(r); });
        emit stakeBusyChanged(stakeId);
    } else {
        run(r);
    }
    return r.end.future();
}

void StakeJournal::run(const Run &r)
{
    std::optional<StakeOperation> op = operation(r.id);
    if (!op) {
        finish(r, false);
        return;
    }
    if (!op->stakeId.isEmpty()) {
        holdStake(op->stakeId, true);
        m_runStakes.insert(r.id, op->stakeId);
    }
    // A settlement that waited its turn settles the stake as it is now.
    if (op->kind == Kind::Settle && !op->undoing
        && std::all_of(op->steps.cbegin(), op->steps.cend(),
            [](const StakeStep &step) { return step.state == StepState::Pending; })) {
        if (const std::optional<Stake> stake = m_book.stake(op->stakeId); stake && op->rowAmountCents >= 0) {
            const StakeStatus status = op->steps.first().status;
            const bool charge = std::any_of(op->steps.cbegin(), op->steps.cend(),
                [](const StakeStep &step) { return step.kind == StepKind::Charge; });
            const bool refund = std::any_of(op->steps.cbegin(), op->steps.cend(),
                [](const StakeStep &step) { return step.kind == StepKind::Credits; });
            Stake current = *stake;
            current.userId = op->userId;
            StakeOperation fresh = StakeOperation::settle(current,
                charge ? HoldAction::Charge : HoldAction::Release, status, refund && current.isTrial);
            fresh.id = op->id;
            save(fresh);
        }
    }
    advance(r);
}

void StakeJournal::holdStake(const QString &stakeId, bool held)
{
    const QString k = key(stakeId);
    if (held) {
        if (!m_busyStakes.contains(k)) {
            m_busyStakes.insert(k);
            emit stakeBusyChanged(stakeId);
        }
        return;
    }
    if (!m_busyStakes.remove(k))
        return;
    QList<std::function<void()>> &waiting = m_waiting[k];
    if (!waiting.isEmpty()) {
        const std::function<void()> next = waiting.takeFirst();
        if (waiting.isEmpty())
            m_waiting.remove(k);
        next();
        return;
    }
    m_waiting.remove(k);
    emit stakeBusyChanged(stakeId);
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
        std::optional<StakeOperation> op = operation(ids.at(index));
        if (!op || m_running.contains(op->id)) {
            (*self)(index + 1);
            return;
        }
        // A placement or edit nobody saw finish is taken back, once what its
        // credit writes did is known.
        if (!op->undoing && !op->isCommitted() && !op->hasUnknownCredits())
            takeBack(*op);
        begin(*op, Mode::Recovery).then(this, [self, index](const End &) { (*self)(index + 1); });
    };
    (*next)(0);
    return done.future();
}

void StakeJournal::takeBack(StakeOperation &op) const
{
    for (const StakeStep &step : op.steps) {
        // Nothing the payment function offers finds a hold whose answer was
        // lost; the provider lets an uncaptured hold lapse.
        if (step.kind == StepKind::Hold && step.state == StepState::Sent)
            Console::warning(QStringLiteral("Tessarwind: The answer to a hold of %1 cents was lost")
                                 .arg(step.amountCents));
    }
    op.takeBack();
}

void StakeJournal::finish(const Run &r, bool applied)
{
    m_running.remove(r.id);
    const QString stakeId = m_runStakes.take(r.id);
    r.end.resolve(End {applied, r.error, r.refusal});
    if (!stakeId.isEmpty())
        holdStake(stakeId, false);
}

void StakeJournal::failed(
    Run r, const std::optional<SupabaseServiceError> &error, const std::optional<QString> &refusal)
{
    if (!r.error && !r.refusal) {
        r.error = error;
        r.refusal = refusal;
    }
    std::optional<StakeOperation> op = operation(r.id);
    if (!op) {
        finish(r, false);
        return;
    }
    if (r.mode == Mode::Live && !op->undoing && !op->isCommitted() && !op->hasUnknownCredits()
        && signedInAs(op->userId)) {
        // Taken back at once: the stake stays as it was.
        takeBack(*op);
        save(*op);
        advance(r);
        return;
    }
    if (r.mode == Mode::Live && op->kind == Kind::Remove) {
        // Whatever the backend said, the stake leaves here; the rest is
        // finished by a later synchronisation.
        m_book.markStakeRemoved(op->stakeId);
        m_sessions.clearStakeReferences(op->stakeId);
    }
    if (error && op->kind == Kind::Settle)
        Console::warning(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2")
                             .arg(op->stakeId, error->description()));
    finish(r, op->kind == Kind::Edit && op->isCommitted() && !op->undoing);
}

void StakeJournal::movedOn(const Run &r, const std::optional<Stake> &row)
{
    std::optional<StakeOperation> op = operation(r.id);
    if (!op)
        return finish(r, false);
    Run kept = r;
    if (!kept.error && !kept.refusal)
        kept.error = SupabaseServiceError::stakeChanged();
    if (op->undoing) {
        // Nothing of this step is left to take back here.
        updateStep(r.id, *op->nextStep(), [](StakeStep &step) { step.state = StepState::Done; });
        return advance(kept);
    }
    Console::info(QStringLiteral("Tessarwind: Stake %1 was changed elsewhere; it now stands as its row says")
                      .arg(op->stakeId));
    m_book.takeRowState(op->stakeId, row);
    if (!row || row->status != StakeStatus::Authorized)
        m_sessions.clearStakeReferences(op->stakeId);
    if (!op->isCommitted()) {
        // The row write never happened: what came before it is taken back.
        op->current()[*op->nextStep()].state = StepState::Pending;
        takeBack(*op);
        save(*op);
        return advance(kept);
    }
    forget(r.id);
    finish(kept, false);
}

void StakeJournal::advance(const Run &r)
{
    const std::optional<StakeOperation> found = operation(r.id);
    if (!found) {
        finish(r, !r.error && !r.refusal);
        return;
    }
    const StakeOperation &op = *found;
    if (!signedInAs(op.userId)) {
        // Left in the journal for its own account.
        failed(r, SupabaseServiceError::notAuthenticated());
        return;
    }
    const std::optional<qsizetype> next = op.nextStep();
    if (!next) {
        forget(r.id);
        finish(r, !op.undoing && !r.error && !r.refusal);
        return;
    }
    const qsizetype i = *next;
    switch (op.current().at(i).kind) {
    case StepKind::Hold:
        return hold(r, op, i);
    case StepKind::InsertRow:
        if (op.current().at(i).state == StepState::Sent)
            return claimRow(r, op, i);
        return insertRow(r, op, i);
    case StepKind::WriteAmount:
    case StepKind::WriteStatus:
        return writeRow(r, op, i);
    case StepKind::DeleteRow:
        return deleteRow(r, op, i);
    case StepKind::Credits:
        return moveCredits(r, op, i);
    case StepKind::Release:
    case StepKind::Charge:
        return settleHold(r, op, i);
    case StepKind::Local:
        return followLocally(r, op, i);
    }
}

void StakeJournal::answered(
    const Run &r, qsizetype index, const std::optional<SupabaseServiceError> &error, const StepChange &done)
{
    if (error) {
        // An error answer carried nothing out; a lost one may have.
        if (!error->isLostAnswer())
            updateStep(r.id, index, [](StakeStep &step) { step.state = StepState::Pending; });
        failed(r, *error);
        return;
    }
    updateStep(r.id, index, [&done](StakeStep &step) {
        step.state = StepState::Done;
        if (done)
            done(step);
    });
    advance(r);
}

// --- the row as this device expects it ---

StakeJournal::RowSeen StakeJournal::expectedBefore(const StakeOperation &op, qsizetype index) const
{
    RowSeen row {op.rowAmountCents, op.rowPaymentIntentId};
    const auto apply = [&row](const StakeStep &step) {
        if (step.kind != StepKind::WriteAmount || step.state == StepState::Pending)
            return;
        row.amountCents = step.amountCents;
        if (step.paymentIntentId)
            row.paymentIntentId = step.paymentIntentId;
    };
    if (op.undoing) {
        // A write whose outcome is not known is taken as made: the write
        // back finds the row either way.
        std::for_each(op.steps.cbegin(), op.steps.cend(), apply);
        std::for_each(op.undo.cbegin(), op.undo.cbegin() + index, apply);
    } else {
        std::for_each(op.steps.cbegin(), op.steps.cbegin() + index, apply);
    }
    return row;
}

// --- the steps ---

void StakeJournal::hold(const Run &r, const StakeOperation &op, qsizetype index)
{
    const qint64 amount = op.current().at(index).amountCents;
    m_backend.getPaymentMethod().then(this,
        [this, r, index, amount](const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &card) {
            if (!card) {
                failed(r, card.error());
                return;
            }
            if (!card.value()) {
                failed(r, std::nullopt, kNoCard);
                return;
            }
            updateStep(r.id, index, [](StakeStep &step) { step.state = StepState::Sent; });
            m_backend.createPaymentIntent(amount, card.value()->stripePaymentMethodId)
                .then(this,
                    [this, r, index](const Result<std::optional<QString>, SupabaseServiceError> &intent) {
                        if (!intent)
                            return answered(r, index, intent.error());
                        answered(r, index, std::nullopt,
                            [&intent](StakeStep &step) { step.paymentIntentId = intent.value(); });
                    });
        });
}

void StakeJournal::insertRow(const Run &r, const StakeOperation &op, qsizetype index)
{
    const qint64 sentAt = wallClockMs();
    const qint64 deadline = sentAt + m_backend.client().requestTimeout();
    updateStep(r.id, index, [sentAt, deadline](StakeStep &step) {
        step.state = StepState::Sent;
        step.sentAtMs = sentAt;
        step.deadlineMs = deadline;
    });
    m_backend.createStake(op.userId, op.madeHold(), op.current().at(index).amountCents, op.isTrial)
        .then(this, [this, r, index](const Result<QString, SupabaseServiceError> &row) {
            if (!row)
                return answered(r, index, row.error());
            update(r.id, [&row](StakeOperation &kept) { kept.stakeId = row.value(); });
            holdStake(row.value(), true);
            m_runStakes.insert(r.id, row.value());
            answered(r, index, std::nullopt);
        });
}

void StakeJournal::claimRow(const Run &r, const StakeOperation &op, qsizetype index)
{
    // The user's authorised row that only this placement can have made.
    const StakeStep sent = op.current().at(index);
    m_backend.fetchActiveStakes(op.userId).then(
        this, [this, r, index, sent](const Result<QList<Stake>, SupabaseServiceError> &rows) {
            if (!rows)
                return failed(r, rows.error());
            const std::optional<StakeOperation> op = operation(r.id);
            if (!op)
                return finish(r, false);
            std::optional<QString> claimed;
            for (const Stake &row : rows.value()) {
                if (placementMayOwn(*op, sent, row)) {
                    claimed = row.id;
                    break;
                }
            }
            if (claimed) {
                update(r.id, [&claimed](StakeOperation &kept) { kept.stakeId = *claimed; });
                holdStake(*claimed, true);
                m_runStakes.insert(r.id, *claimed);
            }
            if (op->undoing) {
                // Found, it is deleted next; not found, it made none.
                if (!claimed)
                    return answered(r, index, std::nullopt);
                return advance(r);
            }
            if (!claimed) {
                updateStep(r.id, index, [](StakeStep &step) { step.state = StepState::Pending; });
                return failed(r, SupabaseServiceError::noDataReturned());
            }
            answered(r, index, std::nullopt);
        });
}

bool StakeJournal::placementMayOwn(const StakeOperation &op, const StakeStep &insert, const Stake &row) const
{
    if (!sameId(op.userId, row.userId) || row.isTrial != op.isTrial || row.amountCents != insert.amountCents
        || row.paymentIntentId != op.madeHold())
        return false;
    // Created while its insert was on its way (an entry from before the
    // window was kept may own any such row).
    if (insert.sentAtMs && insert.deadlineMs) {
        const qint64 created = row.createdAt.toMSecsSinceEpoch();
        if (created < *insert.sentAtMs - kClockSlackMs || created > *insert.deadlineMs + kClockSlackMs)
            return false;
    }
    // Named by no stake here and no other operation.
    for (const Stake &stake : m_book.storedStakes()) {
        if (sameId(stake.id, row.id))
            return false;
    }
    for (const StakeOperation &other : load()) {
        if (other.id != op.id && sameId(other.stakeId, row.id))
            return false;
    }
    return true;
}

void StakeJournal::writeRow(const Run &r, const StakeOperation &op, qsizetype index)
{
    StakeStep step = op.current().at(index);
    // Sent before and not answered: the row may already say what it asks.
    const bool resend = step.state == StepState::Sent;
    const RowSeen seen = expectedBefore(op, index);
    const qint64 seenAmount = seen.amountCents;
    const std::optional<QString> seenHold = op.isTrial ? std::nullopt : seen.paymentIntentId;
    // A real-money edit's row names the hold it made.
    if (step.kind == StepKind::WriteAmount && !op.isTrial && !step.paymentIntentId && !op.undoing)
        step.paymentIntentId = op.madeHold();
    updateStep(r.id, index, [&step](StakeStep &kept) {
        kept.state = StepState::Sent;
        kept.paymentIntentId = step.paymentIntentId;
    });
    const auto written = [this, r, index, step, resend, stakeId = op.stakeId, userId = op.userId](
                             const Result<std::optional<Stake>, SupabaseServiceError> &row) {
        if (!row)
            return answered(r, index, row.error());
        if (row.value())
            return rowWritten(r, index);
        // No row matched: it moved on elsewhere, unless an earlier send of
        // this write, whose answer never came, made it say what was asked.
        m_backend.fetchStake(stakeId, userId)
            .then(this,
                [this, r, index, step, resend](
                    const Result<std::optional<Stake>, SupabaseServiceError> &now) {
                    if (!now)
                        return failed(r, now.error());
                    const std::optional<Stake> &found = now.value();
                    const bool asked = resend && found
                        && (step.kind == StepKind::WriteStatus ? found->status == step.status
                                                               : found->status == StakeStatus::Authorized
                                    && found->amountCents == step.amountCents
                                    && (!step.paymentIntentId
                                        || found->paymentIntentId == step.paymentIntentId));
                    if (asked)
                        return rowWritten(r, index);
                    movedOn(r, found);
                });
    };
    if (step.kind == StepKind::WriteStatus) {
        if (seenAmount < 0) {
            // A stake not known here: its row is settled whatever its amount.
            m_backend.fetchStake(op.stakeId, op.userId)
                .then(this,
                    [this, r, op, index, step, written](
                        const Result<std::optional<Stake>, SupabaseServiceError> &now) {
                        if (!now)
                            return answered(r, index, now.error());
                        if (!now.value() || now.value()->status != StakeStatus::Authorized)
                            return written(std::optional<Stake>());
                        m_backend
                            .updateStakeStatusIf(op.stakeId, op.userId, now.value()->amountCents, step.status)
                            .then(this, written);
                    });
            return;
        }
        m_backend.updateStakeStatusIf(op.stakeId, op.userId, seenAmount, step.status).then(this, written);
        return;
    }
    m_backend
        .updateStakeAmountIf(
            op.stakeId, op.userId, seenAmount, seenHold, step.amountCents, step.paymentIntentId)
        .then(this, written);
}

void StakeJournal::rowWritten(const Run &r, qsizetype index)
{
    const std::optional<StakeOperation> op = operation(r.id);
    if (op && op->kind == Kind::Settle && !op->undoing
        && op->current().at(index).kind == StepKind::WriteStatus)
        Console::info(QStringLiteral("Tessarwind: Stake %1 resolved as %2")
                          .arg(op->stakeId, op->current().at(index).status.rawValue()));
    answered(r, index, std::nullopt);
}

void StakeJournal::deleteRow(const Run &r, const StakeOperation &op, qsizetype index)
{
    if (op.stakeId.isEmpty()) {
        // The insert's answer never came: the row it may have made is found
        // first.
        return claimRow(r, op, index);
    }
    updateStep(r.id, index, [](StakeStep &step) { step.state = StepState::Sent; });
    m_backend.deleteStakeIf(op.stakeId, op.userId, op.current().at(index).amountCents)
        .then(this, [this, r, index](const Result<bool, SupabaseServiceError> &deleted) {
            if (!deleted)
                return answered(r, index, deleted.error());
            if (!deleted.value())
                Console::info(QStringLiteral(
                    "Tessarwind: A placement taken back found its stakes row gone or changed"));
            answered(r, index, std::nullopt);
        });
}

void StakeJournal::moveCredits(const Run &r, const StakeOperation &op, qsizetype)
{
    // In the credits' turn: writes whose answers never came are settled
    // first (this one among them), each by sending it again as it was.
    m_account.creditTurn(op.userId, [this, r](bool unknownSettled) -> Future<Nothing> {
        const std::optional<StakeOperation> op = operation(r.id);
        const std::optional<qsizetype> next = op ? op->nextStep() : std::nullopt;
        if (!op || !next || op->current().at(*next).kind != StepKind::Credits) {
            advance(r);
            return Future<Nothing>::ready(Nothing());
        }
        if (!unknownSettled) {
            failed(r,
                SupabaseServiceError::backend(BackendError(BackendError::Kind::Network,
                    QStringLiteral(
                        "The outcome of an earlier change of the trial credits is not known yet."))));
            return Future<Nothing>::ready(Nothing());
        }
        return writeCredits(r, *next, 0);
    });
}

Future<Nothing> StakeJournal::writeCredits(const Run &r, qsizetype index, int tries)
{
    // Another device changing the balance over and over is not waited out.
    constexpr int kMaxTries = 5;
    Promise<Nothing> turnDone;
    const std::optional<StakeOperation> op = operation(r.id);
    const qint64 delta = op->current().at(index).amountCents;
    const bool placing = op->kind == Kind::Place;
    const bool takingBack = op->undoing;
    const QString userId = op->userId;
    m_backend.fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)
        .then(this, [=, this](const Result<qint64, SupabaseServiceError> &held) {
            if (!held) {
                failed(r, held.error());
                turnDone.resolve(Nothing());
                return;
            }
            const qint64 from = held.value();
            m_account.keepBalance(from);
            // The credits must cover a stake on the balance it is taken from.
            if (delta < 0 && !takingBack && (from + delta < 0 || (placing && from <= 0))) {
                failed(r, std::nullopt, placing ? kPlacementShort : kEditShort);
                turnDone.resolve(Nothing());
                return;
            }
            const qint64 to = from + delta;
            updateStep(r.id, index, [from, to](StakeStep &step) {
                step.state = StepState::Sent;
                step.creditsFrom = from;
                step.creditsTo = to;
            });
            m_backend.compareAndSetTrialCredits(userId, from, to, SupabaseService::kPlatform)
                .then(this, [=, this](const Result<bool, SupabaseServiceError> &written) {
                    if (written && !written.value() && tries + 1 < kMaxTries) {
                        // Another change came first: nothing was written; the
                        // change is made again on the balance there now.
                        updateStep(r.id, index, [](StakeStep &step) {
                            step.state = StepState::Pending;
                            step.creditsFrom.reset();
                            step.creditsTo.reset();
                        });
                        writeCredits(r, index, tries + 1).then([turnDone](const Nothing &) {
                            turnDone.resolve(Nothing());
                        });
                        return;
                    }
                    if (written && written.value()) {
                        m_account.keepBalance(to);
                        answered(r, index, std::nullopt);
                    } else if (written) {
                        updateStep(r.id, index, [](StakeStep &step) { step.state = StepState::Pending; });
                        failed(r,
                            SupabaseServiceError::backend(BackendError(BackendError::Kind::Http,
                                QStringLiteral("The trial credits kept changing; nothing was changed."),
                                409)));
                    } else if (written.error().isLostAnswer()) {
                        // Without an answer the write is sent again as it
                        // is, at once, and later until its outcome is known.
                        repeatCreditWrite(r.id, takingBack, index).then(this, [=, this](const bool &known) {
                            if (known)
                                advance(r);
                            else
                                answered(r, index, written.error());
                            turnDone.resolve(Nothing());
                        });
                        return;
                    } else {
                        // An error answer wrote nothing.
                        answered(r, index, written.error());
                    }
                    turnDone.resolve(Nothing());
                });
        });
    return turnDone.future();
}

Future<bool> StakeJournal::settleUnknownCredits(const QString &userId)
{
    struct Unknown
    {
        QString operationId;
        bool inUndo;
        qsizetype index;
    };
    QList<Unknown> unknown;
    for (const StakeOperation &op : load()) {
        if (!sameId(op.userId, userId))
            continue;
        for (qsizetype i = 0; i < op.steps.size(); ++i) {
            if (op.steps.at(i).kind == StepKind::Credits && op.steps.at(i).state == StepState::Sent)
                unknown.append({op.id, false, i});
        }
        for (qsizetype i = 0; i < op.undo.size(); ++i) {
            if (op.undo.at(i).kind == StepKind::Credits && op.undo.at(i).state == StepState::Sent)
                unknown.append({op.id, true, i});
        }
    }
    if (unknown.isEmpty() || !signedInAs(userId))
        return Future<bool>::ready(unknown.isEmpty());
    // One after another, in the order they were written.
    Promise<bool> done;
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [this, unknown, done, weakNext = std::weak_ptr(next)](qsizetype at) {
        if (at >= unknown.size()) {
            done.resolve(true);
            return;
        }
        const auto self = weakNext.lock();
        const Unknown &u = unknown.at(at);
        repeatCreditWrite(u.operationId, u.inUndo, u.index).then(this, [self, at, done](const bool &known) {
            if (known)
                (*self)(at + 1);
            else
                done.resolve(false);
        });
    };
    (*next)(0);
    return done.future();
}

Future<bool> StakeJournal::repeatCreditWrite(const QString &operationId, bool inUndo, qsizetype index)
{
    const std::optional<StakeOperation> op = operation(operationId);
    if (!op)
        return Future<bool>::ready(true);
    const StakeStep step = (inUndo ? op->undo : op->steps).at(index);
    const QString userId = op->userId;
    const auto markDone = [this, operationId, inUndo, index] {
        update(operationId, [inUndo, index](StakeOperation &kept) {
            (inUndo ? kept.undo : kept.steps)[index].state = StepState::Done;
        });
    };
    Promise<bool> known;
    // The very same compare-and-set: it can be carried out only once, by
    // whichever of the two sends comes first.
    m_backend
        .compareAndSetTrialCredits(userId, *step.creditsFrom, *step.creditsTo, SupabaseService::kPlatform)
        .then(this, [=, this](const Result<bool, SupabaseServiceError> &written) {
            if (!written) {
                known.resolve(false);
                return;
            }
            if (written.value()) {
                m_account.keepBalance(*step.creditsTo);
                markDone();
                known.resolve(true);
                return;
            }
            // The balance is no longer the one it was sent on: the first
            // send came through, or another change came first.
            m_backend.fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)
                .then(this, [=, this](const Result<qint64, SupabaseServiceError> &held) {
                    if (!held) {
                        known.resolve(false);
                        return;
                    }
                    m_account.keepBalance(held.value());
                    if (held.value() != *step.creditsTo) {
                        // Moved on by another device as well: nothing tells
                        // which; the write is taken as made, as a write that
                        // reached the backend almost always is.
                        Console::warning(QStringLiteral(
                            "Tessarwind: A change of %1 trial credit cents whose answer was lost is "
                            "taken as made")
                                             .arg(step.amountCents));
                    }
                    markDone();
                    known.resolve(true);
                });
        });
    return known.future();
}

void StakeJournal::settleHold(const Run &r, const StakeOperation &op, qsizetype index)
{
    const StakeStep step = op.current().at(index);
    updateStep(r.id, index, [](StakeStep &kept) { kept.state = StepState::Sent; });
    // Releasing or charging twice is harmless; only its answer matters.
    m_backend
        .settlePaymentIntent(
            step.kind == StepKind::Charge ? HoldAction::Charge : HoldAction::Release, *step.paymentIntentId)
        .then(this, [this, r, index](const Result<Nothing, SupabaseServiceError> &answer) {
            answered(r, index, answer ? std::nullopt : std::optional(answer.error()));
        });
}

void StakeJournal::followLocally(const Run &r, const StakeOperation &op, qsizetype index)
{
    switch (op.kind) {
    case Kind::Place: {
        Stake stake;
        stake.id = op.stakeId;
        stake.userId = op.userId;
        stake.paymentIntentId = op.madeHold();
        stake.amountCents = op.rowAmountCents;
        stake.status = StakeStatus::Authorized;
        stake.isTrial = op.isTrial;
        stake.createdAt = Clock::now();
        m_book.addStake(stake);
        break;
    }
    case Kind::Edit:
        // The new hold is the one a later release or charge names.
        m_book.updateStakeAmount(op.stakeId, op.current().at(index).amountCents, op.madeHold());
        break;
    case Kind::Remove:
        m_book.markStakeRemoved(op.stakeId);
        m_sessions.clearStakeReferences(op.stakeId);
        break;
    case Kind::Settle:
        break;
    }
    answered(r, index, std::nullopt);
}
