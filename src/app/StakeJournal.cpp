#include "app/StakeJournal.h"

#include "app/AccountProfile.h"
#include "app/StakeBook.h"
#include "engine/SessionManager.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/OrderedWork.h"
#include "platform/PendingWork.h"
#include "services/SupabaseService.h"

#include <memory>

using Operation = OwedStakeAction::Operation;

namespace {

const QString kNoCard = QStringLiteral("No payment method on file. Add a card first.");
const QString kPlacementShort
    = QStringLiteral("Not enough trial credits. Switch to Real Money or lower the amount.");
const QString kEditShort = QStringLiteral("Not enough trial credits for this amount.");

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
    m_account.setUnknownResolver(
        [this](const QString &userId, qint64 balance) { resolveLostCredits(userId, balance); });
}

// --- the stored entries ---

QList<OwedStakeAction> StakeJournal::load() const
{
    return m_storage.loadOwedStakeActions().value_or(QList<OwedStakeAction>());
}

std::optional<OwedStakeAction> StakeJournal::entry(const QString &entryId) const
{
    for (const OwedStakeAction &e : load()) {
        if (e.entryId == entryId)
            return e;
    }
    return std::nullopt;
}

std::optional<OwedStakeAction> StakeJournal::settlementOf(const QString &stakeId) const
{
    for (const OwedStakeAction &e : load()) {
        if ((e.operation == Operation::Settle || e.operation == Operation::Remove) && e.stakeId == stakeId)
            return e;
    }
    return std::nullopt;
}

bool StakeJournal::holdsStake(const QString &stakeId) const
{
    for (const OwedStakeAction &e : load()) {
        if (e.stakeId != stakeId)
            continue;
        // An edit that only still owes the old hold's release leaves the
        // stake free; a removal cut off before the stake left here (the
        // process ended) holds it until a later run finishes it.
        const auto shown = [this, &stakeId] {
            const QList<Stake> &active = m_book.activeStakes();
            return std::any_of(
                active.cbegin(), active.cend(), [&stakeId](const Stake &s) { return s.id == stakeId; });
        };
        if (m_running.contains(e.entryId) || (e.operation == Operation::Edit && !e.localDone)
            || (e.operation == Operation::Remove && shown()))
            return true;
    }
    return false;
}

bool StakeJournal::mayOwnUnknownRows(const QString &userId) const
{
    for (const OwedStakeAction &e : load()) {
        if (e.operation == Operation::Place && e.rowAsked && sameId(e.userId, userId))
            return true;
    }
    return false;
}

bool StakeJournal::namesRow(const QString &stakeId) const
{
    for (const OwedStakeAction &e : load()) {
        if (!e.stakeId.isEmpty() && sameId(e.stakeId, stakeId) && e.operation == Operation::Place)
            return true;
    }
    return false;
}

void StakeJournal::save(const OwedStakeAction &entry)
{
    QList<OwedStakeAction> all = load();
    const auto found = std::find_if(
        all.begin(), all.end(), [&entry](const OwedStakeAction &e) { return e.entryId == entry.entryId; });
    if (found != all.end())
        *found = entry;
    else
        all.append(entry);
    m_storage.saveOwedStakeActions(all);
}

void StakeJournal::update(const QString &entryId, const std::function<void(OwedStakeAction &)> &change)
{
    if (std::optional<OwedStakeAction> e = entry(entryId)) {
        change(*e);
        save(*e);
    }
}

void StakeJournal::forget(const QString &entryId)
{
    QList<OwedStakeAction> all = load();
    if (all.removeIf([&entryId](const OwedStakeAction &e) { return e.entryId == entryId; }) > 0)
        m_storage.saveOwedStakeActions(all);
}

// --- runs ---

Future<StakeJournal::End> StakeJournal::start(const OwedStakeAction &entry)
{
    return begin(entry, Mode::Live);
}

Future<StakeJournal::End> StakeJournal::begin(const OwedStakeAction &entry, Mode mode)
{
    // Kept before anything is sent: whatever happens to the requests or the
    // process, a later run knows what is still owed.
    save(entry);
    Run run;
    run.entryId = entry.entryId;
    run.mode = mode;
    m_running.insert(entry.entryId);
    m_backendWork.track(settled(run.end.future()));
    advance(run);
    return run.end.future();
}

Future<Nothing> StakeJournal::recover(const QString &userId)
{
    QStringList ids;
    for (const OwedStakeAction &e : load()) {
        // Another account's entries wait for that account.
        if (sameId(e.userId, userId) && !m_running.contains(e.entryId))
            ids.append(e.entryId);
    }
    Promise<Nothing> done;
    auto next = std::make_shared<std::function<void(qsizetype)>>();
    *next = [this, ids, done, weakNext = std::weak_ptr(next)](qsizetype index) {
        if (index >= ids.size()) {
            done.resolve(Nothing());
            return;
        }
        const auto self = weakNext.lock();
        std::optional<OwedStakeAction> e = entry(ids.at(index));
        if (!e || m_running.contains(e->entryId)) {
            (*self)(index + 1);
            return;
        }
        // A placement nobody saw succeed is taken back, and so is an edit
        // whose row does not yet name the new amount.
        if (e->operation == Operation::Place || (e->operation == Operation::Edit && !e->rowDone))
            e->undo = true;
        begin(*e, Mode::Recovery).then(this, [self, index](const End &) { (*self)(index + 1); });
    };
    (*next)(0);
    return done.future();
}

void StakeJournal::finish(const Run &run, bool applied)
{
    m_running.remove(run.entryId);
    run.end.resolve(End {applied, run.error, run.refusal});
}

void StakeJournal::failed(
    Run run, const std::optional<SupabaseServiceError> &error, const std::optional<QString> &refusal)
{
    if (!run.error && !run.refusal) {
        run.error = error;
        run.refusal = refusal;
    }
    const std::optional<OwedStakeAction> e = entry(run.entryId);
    if (!e) {
        finish(run, false);
        return;
    }
    const bool undoable
        = e->operation == Operation::Place || (e->operation == Operation::Edit && !e->rowDone);
    if (run.mode == Mode::Live && undoable && !e->undo) {
        // Taken back at once: the stake stays as it was.
        update(run.entryId, [](OwedStakeAction &kept) { kept.undo = true; });
        advance(run);
        return;
    }
    if (run.mode == Mode::Live && e->operation == Operation::Remove) {
        // Whatever the backend said, the stake leaves here; the rest is
        // finished by a later synchronisation.
        m_book.markStakeRemoved(e->stakeId);
        m_sessions.clearStakeReferences(e->stakeId);
    }
    if (error && e->operation == Operation::Settle)
        Console::warning(QStringLiteral("Tessarwind: Failed to resolve stake %1: %2")
                             .arg(e->stakeId, error->description()));
    finish(run, e->operation == Operation::Edit && e->rowDone);
}

void StakeJournal::advance(const Run &run)
{
    const std::optional<OwedStakeAction> found = entry(run.entryId);
    if (!found) {
        finish(run, !run.error && !run.refusal);
        return;
    }
    const OwedStakeAction &e = *found;
    const bool pendingCredits = e.creditsTarget.has_value();

    if (e.rowAsked) {
        resolveRow(run, e);
        return;
    }
    if (e.holdAsked) {
        // Nothing the payment function offers finds a hold whose answer was
        // lost; the provider lets an uncaptured hold lapse.
        Console::warning(
            QStringLiteral("Tessarwind: The answer to a hold of %1 cents was lost")
                .arg(e.operation == Operation::Edit ? e.newAmountCents.value_or(0) : e.amountCents));
        update(run.entryId, [](OwedStakeAction &kept) { kept.holdAsked = false; });
        advance(run);
        return;
    }

    switch (e.operation) {
    case Operation::Place:
        if (!e.undo) {
            if (!e.isTrial && !e.holdDone)
                return hold(run, e);
            if (!e.rowDone)
                return writeRow(run, e);
            if (pendingCredits || e.creditsOwed() != 0)
                return moveCredits(run, e);
            Stake stake;
            stake.id = e.stakeId;
            stake.userId = e.userId;
            stake.paymentIntentId = e.paymentIntentId;
            stake.amountCents = e.amountCents;
            stake.status = StakeStatus::Authorized;
            stake.isTrial = e.isTrial;
            stake.createdAt = Clock::now();
            m_book.addStake(stake);
            forget(run.entryId);
            finish(run, true);
            return;
        }
        if (pendingCredits || e.creditsOwed() != 0)
            return moveCredits(run, e);
        if (e.rowDone && !e.rowWithdrawn)
            return writeStatus(run, e, StakeStatus::Removed, &OwedStakeAction::rowWithdrawn);
        if (e.paymentIntentId && !e.holdReleased)
            return sendHoldAction(
                run, e, HoldAction::Release, *e.paymentIntentId, &OwedStakeAction::holdReleased);
        break;
    case Operation::Edit:
        if (!e.undo) {
            if (pendingCredits || e.creditsOwed() != 0)
                return moveCredits(run, e);
            if (!e.isTrial && e.paymentIntentId && !e.holdDone)
                return hold(run, e);
            if (!e.rowDone)
                return writeRow(run, e);
            if (!e.localDone) {
                // The new hold is the one a later release or charge names.
                m_book.updateStakeAmount(e.stakeId, *e.newAmountCents, e.newPaymentIntentId);
                update(run.entryId, [](OwedStakeAction &kept) { kept.localDone = true; });
                return advance(run);
            }
            if (e.paymentIntentId && e.newPaymentIntentId && *e.newPaymentIntentId != *e.paymentIntentId
                && !e.paymentDone)
                return sendHoldAction(
                    run, e, HoldAction::Release, *e.paymentIntentId, &OwedStakeAction::paymentDone);
            forget(run.entryId);
            finish(run, true);
            return;
        }
        if (pendingCredits || e.creditsOwed() != 0)
            return moveCredits(run, e);
        if (e.newPaymentIntentId && !e.holdReleased)
            return sendHoldAction(
                run, e, HoldAction::Release, *e.newPaymentIntentId, &OwedStakeAction::holdReleased);
        break;
    case Operation::Remove:
    case Operation::Settle:
        if (e.isTrial && (pendingCredits || e.creditsOwed() != 0))
            return moveCredits(run, e);
        if (!e.isTrial && e.paymentIntentId && !e.paymentDone)
            return sendHoldAction(run, e, e.action, *e.paymentIntentId, &OwedStakeAction::paymentDone);
        // The row changes only once the money moved; the entry goes only
        // once the row says so.
        m_backend.updateStakeStatus(e.stakeId, e.userId, e.status)
            .then(this, [this, run, e](const Result<Nothing, SupabaseServiceError> &row) {
                if (!row) {
                    failed(run, row.error());
                    return;
                }
                if (e.operation == Operation::Remove) {
                    m_book.markStakeRemoved(e.stakeId);
                    m_sessions.clearStakeReferences(e.stakeId);
                } else {
                    Console::info(QStringLiteral("Tessarwind: Stake %1 resolved as %2")
                                      .arg(e.stakeId, e.status.rawValue()));
                }
                forget(run.entryId);
                finish(run, true);
            });
        return;
    }
    // Undone: nothing of the operation is left.
    forget(run.entryId);
    finish(run, false);
}

// --- the steps ---

void StakeJournal::resolveRow(const Run &run, const OwedStakeAction &e)
{
    if (e.operation == Operation::Edit) {
        // The row says whether the update was made.
        m_backend.fetchStake(e.stakeId, e.userId)
            .then(this, [this, run](const Result<std::optional<Stake>, SupabaseServiceError> &row) {
                if (!row) {
                    failed(run, row.error());
                    return;
                }
                update(run.entryId, [&row](OwedStakeAction &kept) {
                    const std::optional<Stake> &stake = row.value();
                    const bool written = stake && stake->amountCents == kept.newAmountCents
                        && (kept.isTrial || !kept.newPaymentIntentId
                            || stake->paymentIntentId == kept.newPaymentIntentId);
                    kept.rowAsked = false;
                    kept.rowDone = written;
                    // A row that names the new amount is finished, not undone.
                    if (written)
                        kept.undo = false;
                });
                advance(run);
            });
        return;
    }
    // A placement's insert: the user's authorised row that no stake and no
    // other entry names, of this amount and hold, is the one it made.
    m_backend.fetchActiveStakes(e.userId).then(
        this, [this, run](const Result<QList<Stake>, SupabaseServiceError> &rows) {
            if (!rows) {
                failed(run, rows.error());
                return;
            }
            QStringList known;
            for (const Stake &stake : m_book.storedStakes())
                known.append(stake.id.toLower());
            for (const OwedStakeAction &other : load()) {
                if (!other.stakeId.isEmpty())
                    known.append(other.stakeId.toLower());
            }
            update(run.entryId, [&rows, &known](OwedStakeAction &kept) {
                kept.rowAsked = false;
                for (const Stake &row : rows.value()) {
                    if (known.contains(row.id.toLower()) || row.isTrial != kept.isTrial
                        || row.amountCents != kept.amountCents || row.paymentIntentId != kept.paymentIntentId)
                        continue;
                    kept.stakeId = row.id;
                    kept.rowDone = true;
                    return;
                }
            });
            advance(run);
        });
}

void StakeJournal::moveCredits(const Run &run, const OwedStakeAction &e)
{
    const QString entryId = run.entryId;
    auto refused = std::make_shared<std::optional<QString>>();
    AccountProfile::CreditStep step;
    step.target = [this, entryId, refused](qint64 balance) -> std::optional<qint64> {
        const std::optional<OwedStakeAction> kept = entry(entryId);
        if (!kept || kept->creditsOwed() == 0)
            return std::nullopt;
        const qint64 owed = kept->creditsOwed();
        // The credits must cover a stake on the balance it is taken from.
        if (owed < 0 && !kept->undo) {
            const bool placing = kept->operation == Operation::Place;
            if (balance + owed < 0 || (placing && balance <= 0)) {
                *refused = placing ? kPlacementShort : kEditShort;
                return std::nullopt;
            }
        }
        return balance + owed;
    };
    step.sending = [this, entryId](qint64 from, qint64 to) {
        update(entryId, [from, to](OwedStakeAction &kept) {
            kept.creditsFrom = from;
            kept.creditsTarget = to;
        });
    };
    step.applied = [this, entryId](qint64 from, qint64 to) {
        update(entryId, [from, to](OwedStakeAction &kept) {
            kept.creditsMoved += to - from;
            kept.creditsFrom.reset();
            kept.creditsTarget.reset();
        });
    };
    step.notWritten = [this, entryId] {
        update(entryId, [](OwedStakeAction &kept) {
            kept.creditsFrom.reset();
            kept.creditsTarget.reset();
        });
    };
    m_account.changeTrialCredits(e.userId, step)
        .then(this, [this, run, refused](const Result<qint64, SupabaseServiceError> &balance) {
            const std::optional<OwedStakeAction> kept = entry(run.entryId);
            if (*refused) {
                failed(run, std::nullopt, *refused);
                return;
            }
            // A lost answer settled by reading the balance again counts as
            // what that reading said.
            if (!balance && kept && (kept->creditsTarget || kept->creditsOwed() != 0)) {
                failed(run, balance.error());
                return;
            }
            advance(run);
        });
}

void StakeJournal::hold(const Run &run, const OwedStakeAction &e)
{
    update(run.entryId, [](OwedStakeAction &kept) { kept.holdAsked = true; });
    const qint64 amount = e.operation == Operation::Edit ? *e.newAmountCents : e.amountCents;
    m_backend.getPaymentMethod().then(this,
        [this, run, amount](const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &card) {
            if (!card || !card.value()) {
                update(run.entryId, [](OwedStakeAction &kept) { kept.holdAsked = false; });
                if (!card)
                    failed(run, card.error());
                else
                    failed(run, std::nullopt, kNoCard);
                return;
            }
            m_backend.createPaymentIntent(amount, card.value()->stripePaymentMethodId)
                .then(this, [this, run](const Result<std::optional<QString>, SupabaseServiceError> &intent) {
                    if (!intent) {
                        // An error answer made no hold; a lost one may have.
                        if (!intent.error().isLostAnswer())
                            update(run.entryId, [](OwedStakeAction &kept) { kept.holdAsked = false; });
                        failed(run, intent.error());
                        return;
                    }
                    update(run.entryId, [&intent](OwedStakeAction &kept) {
                        kept.holdAsked = false;
                        kept.holdDone = true;
                        if (kept.operation == Operation::Edit)
                            kept.newPaymentIntentId = intent.value();
                        else
                            kept.paymentIntentId = intent.value();
                    });
                    advance(run);
                });
        });
}

void StakeJournal::writeRow(const Run &run, const OwedStakeAction &e)
{
    update(run.entryId, [](OwedStakeAction &kept) { kept.rowAsked = true; });
    const auto answered
        = [this, run](const std::optional<SupabaseServiceError> &error, const std::optional<QString> &rowId) {
              if (error) {
                  // An error answer wrote nothing; a lost one is read back.
                  if (!error->isLostAnswer())
                      update(run.entryId, [](OwedStakeAction &kept) { kept.rowAsked = false; });
                  failed(run, *error);
                  return;
              }
              update(run.entryId, [&rowId](OwedStakeAction &kept) {
                  kept.rowAsked = false;
                  kept.rowDone = true;
                  if (rowId)
                      kept.stakeId = *rowId;
              });
              advance(run);
          };
    if (e.operation == Operation::Place) {
        m_backend.createStake(e.userId, e.paymentIntentId, e.amountCents, e.isTrial)
            .then(this, [answered](const Result<QString, SupabaseServiceError> &row) {
                if (row)
                    answered(std::nullopt, row.value());
                else
                    answered(row.error(), std::nullopt);
            });
        return;
    }
    // Without a new hold the row keeps its own.
    m_backend
        .updateStakeAmount(
            e.stakeId, e.userId, *e.newAmountCents, e.isTrial ? std::nullopt : e.newPaymentIntentId)
        .then(this, [answered](const Result<Nothing, SupabaseServiceError> &row) {
            if (row)
                answered(std::nullopt, std::nullopt);
            else
                answered(row.error(), std::nullopt);
        });
}

void StakeJournal::sendHoldAction(const Run &run, const OwedStakeAction &, HoldAction action,
    const QString &intent, bool OwedStakeAction::*done)
{
    // Releasing or charging twice is harmless; only its answer matters.
    m_backend.settlePaymentIntent(action, intent)
        .then(this, [this, run, done](const Result<Nothing, SupabaseServiceError> &answer) {
            if (!answer) {
                failed(run, answer.error());
                return;
            }
            update(run.entryId, [done](OwedStakeAction &kept) { kept.*done = true; });
            advance(run);
        });
}

void StakeJournal::writeStatus(
    const Run &run, const OwedStakeAction &e, StakeStatus status, bool OwedStakeAction::*done)
{
    m_backend.updateStakeStatus(e.stakeId, e.userId, status)
        .then(this, [this, run, done](const Result<Nothing, SupabaseServiceError> &row) {
            if (!row) {
                failed(run, row.error());
                return;
            }
            update(run.entryId, [done](OwedStakeAction &kept) { kept.*done = true; });
            advance(run);
        });
}

void StakeJournal::resolveLostCredits(const QString &userId, qint64 balance)
{
    QList<OwedStakeAction> all = load();
    bool changed = false;
    for (OwedStakeAction &e : all) {
        if (!e.creditsTarget || !sameId(e.userId, userId))
            continue;
        // The write was made unless the balance is still the one it was
        // computed from. An older entry knows only its target.
        const bool written = e.creditsFrom ? balance != *e.creditsFrom : balance == *e.creditsTarget;
        if (written)
            e.creditsMoved += e.creditsFrom ? *e.creditsTarget - *e.creditsFrom : e.creditsOwed();
        e.creditsFrom.reset();
        e.creditsTarget.reset();
        changed = true;
    }
    if (changed)
        m_storage.saveOwedStakeActions(all);
}
