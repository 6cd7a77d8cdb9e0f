#include "app/StakeJournal.h"

#include "app/AccountProfile.h"
#include "app/StakeBook.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/BackendClient.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/SupabaseService.h"

#include <algorithm>

// StakeJournal: the stored entries and the running of an operation.

using Kind = StakeOperation::Kind;
using StepKind = StakeStep::Kind;
using StepState = StakeStep::State;

namespace {

QString key(const QString &stakeId)
{
    return stakeId.toLower();
}

const QString kStoreRefused
    = QStringLiteral("The change could not be saved on this computer. Try again in a moment.");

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
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &StakeJournal::retryNow);
    // A profile that could not be read is read again on the same timer.
    connect(&m_account, &AccountProfile::profileUnread, this, [this] { scheduleRetry(); });
}

StakeJournal::~StakeJournal()
{
    m_account.setUnknownSettler({});
}

// --- the stored entries ---

std::optional<QList<StakeOperation>> StakeJournal::load() const
{
    // A read that failed is no empty journal: nothing is decided or
    // written from it.
    StorageService::StakeJournalRead read = m_storage.loadStakeJournal();
    if (read.failed)
        return std::nullopt;
    return std::move(read.operations);
}

std::optional<StakeOperation> StakeJournal::operation(const QString &id) const
{
    return find(id).operation;
}

StakeJournal::Found StakeJournal::find(const QString &id) const
{
    const std::optional<QList<StakeOperation>> all = load();
    if (!all)
        return {std::nullopt, true};
    for (const StakeOperation &op : *all) {
        if (op.id == id)
            return {op, false};
    }
    return {};
}

bool StakeJournal::store(const StakeOperation &op)
{
    std::optional<QList<StakeOperation>> all = load();
    if (!all)
        return false;
    const auto found = std::find_if(
        all->begin(), all->end(), [&op](const StakeOperation &kept) { return kept.id == op.id; });
    if (found != all->end())
        *found = op;
    else
        all->append(op);
    if (!m_storage.saveStakeJournal(*all))
        return false;
    m_storeRefusalSaid = false;
    return true;
}

bool StakeJournal::storeStep(const QString &id, qsizetype index, const StepChange &change)
{
    std::optional<StakeOperation> op = operation(id);
    // Gone (finished by another run, or a sign-out's clearing), or the
    // journal could not be read: nothing is recorded, and the caller's run
    // ends without taking effect.
    if (!op)
        return false;
    if (index < op->steps.size())
        change(op->steps[index]);
    return store(*op);
}

bool StakeJournal::forget(const QString &id)
{
    std::optional<QList<StakeOperation>> all = load();
    if (!all)
        return false;
    m_silentRefusals.remove(id);
    m_retryWaits.remove(id);
    if (all->removeIf([&id](const StakeOperation &op) { return op.id == id; }) == 0)
        return true;
    return m_storage.saveStakeJournal(*all);
}

bool StakeJournal::locksStake(const QString &stakeId) const
{
    if (m_busyStakes.contains(key(stakeId)) || !m_waiting.value(key(stakeId)).isEmpty())
        return true;
    const std::optional<QList<StakeOperation>> all = load();
    // Unread, an entry may lock it.
    if (!all)
        return true;
    for (const StakeOperation &op : *all) {
        if (!sameId(op.stakeId, stakeId))
            continue;
        // An unfinished edit locks its stake; a removal cut off before the
        // stake left here (the process ended) locks it until a later run
        // finishes it.
        if (op.kind == Kind::Edit)
            return true;
        if (op.kind == Kind::Remove) {
            const std::optional<Stake> stake = m_book.stake(stakeId);
            if (stake && stake->status == StakeStatus::Authorized)
                return true;
        }
    }
    return false;
}

bool StakeJournal::covers(const QString &stakeId) const
{
    const std::optional<QList<StakeOperation>> all = load();
    // Unread, an entry may cover it: nothing is finished over it.
    if (!all)
        return true;
    return std::any_of(all->cbegin(), all->cend(),
        [&stakeId](const StakeOperation &op) { return sameId(op.stakeId, stakeId); });
}

bool StakeJournal::placing(const QString &stakeId) const
{
    const std::optional<QList<StakeOperation>> all = load();
    if (!all)
        return true;
    return std::any_of(all->cbegin(), all->cend(), [&stakeId](const StakeOperation &op) {
        return op.kind == Kind::Place && sameId(op.stakeId, stakeId);
    });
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

Future<StakeJournal::End> StakeJournal::begin(const StakeOperation &operation, Mode mode, bool stored)
{
    Run r;
    r.id = operation.id;
    r.mode = mode;
    // Kept before anything is sent: whatever happens to the requests or the
    // process, a later run knows what is still owed.
    if (!stored && !store(operation)) {
        if (!m_storeRefusalSaid)
            Console::warning(QStringLiteral("Tessarwind: The settings store refused a stake change; "
                                            "nothing was sent"));
        m_storeRefusalSaid = true;
        return Future<End>::ready(End {false, std::nullopt, kStoreRefused});
    }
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
    const Found found = find(r.id);
    if (found.unread)
        return storeRefused(r);
    std::optional<StakeOperation> op = found.operation;
    if (!op) {
        finish(r, false);
        return;
    }
    if (!op->stakeId.isEmpty()) {
        lockStake(op->stakeId, true);
        m_runStakes.insert(r.id, op->stakeId);
    }
    // A settlement that waited its turn settles the stake as it is now.
    const bool untouched = std::all_of(op->steps.cbegin(), op->steps.cend(),
        [](const StakeStep &step) { return step.state == StepState::Pending; });
    if (op->kind == Kind::Settle && untouched && op->rowAmountCents >= 0) {
        if (const std::optional<Stake> stake = m_book.stake(op->stakeId); stake
            && (stake->amountCents != op->rowAmountCents
                || stake->paymentIntentId != op->rowPaymentIntentId)) {
            op->settleRowAsItStands(*stake);
            if (!store(*op))
                return storeRefused(r);
        }
    }
    advance(r);
}

void StakeJournal::lockStake(const QString &stakeId, bool locked)
{
    const QString k = key(stakeId);
    if (locked) {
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

void StakeJournal::advance(const Run &r)
{
    const Found found = find(r.id);
    if (found.unread)
        return storeRefused(r);
    if (!found.operation) {
        // Another run finished it: whatever it did, this one did not.
        finish(r, false);
        return;
    }
    const StakeOperation &op = *found.operation;
    if (!signedInAs(op.userId)) {
        // Left in the journal for its own account.
        failed(r, SupabaseServiceError::notAuthenticated());
        return;
    }
    const std::optional<qsizetype> next = op.nextStep();
    if (!next) {
        if (!forget(r.id))
            return storeRefused(r);
        finish(r, op.rowChanged() && !r.refusal);
        return;
    }
    const qsizetype i = *next;
    switch (op.steps.at(i).kind) {
    case StepKind::Hold:
        return hold(r, op, i);
    case StepKind::InsertRow:
        return insertRow(r, op, i);
    case StepKind::WriteAmount:
        return writeAmount(r, op, i);
    case StepKind::WriteStatus:
        return writeStatus(r, op, i);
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
    Run r, qsizetype index, const std::optional<SupabaseServiceError> &error, const StepChange &done)
{
    if (error) {
        // A send that never left or was refused carried nothing out, and
        // the step is sent again as new; a lost one, a server error, or any
        // answer after a send whose answer never came, leaves it unknown,
        // sent again as it was. A refusal for good ends the operation.
        const SentStep::Decision decision = SentStep::decide(SentStep::answerOf(error), r.resend);
        if (decision.outcome == SentStep::Outcome::NotMade
            && !storeStep(r.id, index, [](StakeStep &step) { step.state = StepState::Pending; }))
            return storeRefused(r);
        if (decision.outcome == SentStep::Outcome::NotMade
            && SentStep::retryOf(error) == SentStep::Retry::Final)
            return refusedForGood(r, *error);
        failed(r, *error);
        return;
    }
    if (!storeStep(r.id, index, [&done](StakeStep &step) {
            step.state = StepState::Done;
            if (done)
                done(step);
        }))
        return storeRefused(r);
    r.resend = false;
    advance(r);
}

void StakeJournal::failed(
    Run r, const std::optional<SupabaseServiceError> &error, const std::optional<QString> &refusal)
{
    if (!r.error && !r.refusal) {
        r.error = error;
        r.refusal = refusal;
    }
    const Found found = find(r.id);
    if (found.unread)
        return storeRefused(r);
    std::optional<StakeOperation> op = found.operation;
    if (!op) {
        finish(r, false);
        return;
    }
    const bool signedIn = signedInAs(op->userId);
    // A request the backend will take later (an expired token, too many
    // requests) is sent again, and keeps what was taken for it.
    const SentStep::Retry retry = error ? SentStep::retryOf(error) : SentStep::Retry::None;
    const bool sentAgain = retry == SentStep::Retry::Session
        || (retry == SentStep::Retry::Timer && error->httpStatus() == 429);
    if (signedIn && op->grants() && !op->payingBack && !op->rowChangeSent() && !sentAgain) {
        // The row change will not be sent: what was taken for it goes back.
        op->payBack();
        if (!store(*op))
            return storeRefused(r);
        advance(r);
        return;
    }
    if (r.mode == Mode::Live && op->kind == Kind::Remove) {
        // Whatever the backend said, the stake leaves here; the rest is
        // finished by a later run.
        m_book.markStakeRemoved(op->stakeId);
        m_sessions.clearStakeReferences(op->stakeId);
    }
    // Said once: a later run that fails again is quiet.
    if (error && op->kind == Kind::Settle && r.mode == Mode::Live)
        Console::warning(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2")
                             .arg(op->stakeId, error->description()));
    // An expired token is renewed first (one renewal for every caller).
    if (retry == SentStep::Retry::Session)
        m_backend.client().refreshSession();
    if (signedIn)
        scheduleRetry(r.id);
    finish(r, op->rowChanged());
}

void StakeJournal::refusedForGood(Run r, const SupabaseServiceError &error)
{
    if (!r.error && !r.refusal)
        r.error = error;
    const Found found = find(r.id);
    if (found.unread)
        return storeRefused(r);
    std::optional<StakeOperation> op = found.operation;
    if (!op)
        return finish(r, false);
    // Said once: the step is not sent again.
    if (op->kind == Kind::Settle)
        Console::warning(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2")
                             .arg(op->stakeId, error.description()));
    else
        Console::warning(QStringLiteral("Tessarwind: The backend refused a change of stake %1 for good: %2")
                             .arg(op->stakeId, error.description()));
    if (op->grants() && !op->payingBack && !op->rowChangeSent()) {
        // What was taken for the change goes back.
        op->payBack();
        if (!store(*op))
            return storeRefused(r);
        return advance(r);
    }
    if (op->kind == Kind::Remove && !op->rowChanged()) {
        // The row still stands as this device saw it: so does the stake.
        Stake seen;
        seen.id = op->stakeId;
        seen.userId = op->userId;
        seen.isTrial = op->isTrial;
        seen.amountCents = op->rowAmountCents;
        seen.paymentIntentId = op->rowPaymentIntentId;
        seen.status = StakeStatus::Authorized;
        m_book.takeRowState(op->stakeId, seen);
    }
    // Nothing more is owed or can be done: the stake is free.
    if (!forget(r.id))
        return storeRefused(r);
    finish(r, op->rowChanged());
}

void StakeJournal::storeRefused(const Run &r)
{
    // An entry gone meanwhile was finished by another run: nothing here
    // took effect, and nothing was refused. A journal that could not be
    // read is a refusal of the store.
    const Found found = find(r.id);
    if (!found.unread && !found.operation)
        return finish(r, false);
    if (!m_storeRefusalSaid)
        Console::warning(QStringLiteral("Tessarwind: The settings store refused a stake change's record; "
                                        "the change goes on once it can be stored"));
    m_storeRefusalSaid = true;
    Run kept = r;
    if (!kept.error && !kept.refusal)
        kept.refusal = kStoreRefused;
    scheduleRetry(r.id);
    finish(kept, found.operation && found.operation->rowChanged());
}

void StakeJournal::finish(const Run &r, bool applied)
{
    m_running.remove(r.id);
    const QString stakeId = m_runStakes.take(r.id);
    r.end.resolve(End {applied, r.error, r.refusal});
    if (!stakeId.isEmpty())
        lockStake(stakeId, false);
}

// --- the local stake ---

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
        m_book.updateStakeAmount(op.stakeId, op.steps.at(index).amountCents, op.madeHold());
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
