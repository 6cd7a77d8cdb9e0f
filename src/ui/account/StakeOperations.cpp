/*
 * Runs the backend sequences for placing, editing and removing a stake, each a chain of
 * asynchronous SupabaseService and AppState calls that resolves a future at its end. of() makes
 * one instance per app, created on first use as a direct child of TessarwindApp. A set of stake
 * ids marks edits and removals in flight, so a second request on the same stake resolves at once
 * and does nothing, and busyChanged reports each mark. Card stakes hold money through payment
 * intents made by create-payment-intent and released by complete-stake, while trial stakes move
 * trial credits instead. An Outcome resolves to an error text, or to nullopt on success.
 */
#include "ui/account/StakeOperations.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "services/SupabaseService.h"

#include <memory>

namespace {

const QString kAuthorizeFailure = QStringLiteral("Failed to authorize stake: ");
const QString kUpdateFailure = QStringLiteral("Failed to update stake: ");
const QString kCreatePaymentIntent = QStringLiteral("create-payment-intent");
const QString kCompleteStake = QStringLiteral("complete-stake");

template <typename T> using Reply = SupabaseService::Reply<T>;
using StringMap = SupabaseService::StringMap;

// Gives nullopt only when the key is absent; an empty id counts as present.
std::optional<QString> paymentIntentOf(const StringMap &reply)
{
    const auto found = reply.constFind(QStringLiteral("paymentIntentId"));
    if (found == reply.constEnd())
        return std::nullopt;
    return *found;
}

StringMap paymentIntentRequest(qint64 amountCents, const QString &paymentMethodId)
{
    // The amount travels as decimal text: 500 cents becomes "500".
    return {{QStringLiteral("amount_cents"), QString::number(amountCents)},
        {QStringLiteral("payment_method_id"), paymentMethodId}};
}

} // namespace

const QString StakeOperations::kRemoteRemovalFailure
    = QStringLiteral("Tessarwind: Failed to remove stake remotely: ");

StakeOperations &StakeOperations::of(TessarwindApp &app)
{
    // Looks only among the app's direct children, so repeated calls share one instance and its
    // busy set. A new instance is parented to the app, which then owns it.
    auto *operations = app.findChild<StakeOperations *>(QString(), Qt::FindDirectChildrenOnly);
    if (!operations)
        operations = new StakeOperations(app.appState(), app.backend(), app.sessions(), &app);
    return *operations;
}

StakeOperations::StakeOperations(
    AppState &state, SupabaseService &backend, SessionManager &sessions, QObject *parent)
    : QObject(parent)
    , m_state(state)
    , m_backend(backend)
    , m_sessions(sessions)
{ }

void StakeOperations::setBusy(const QString &stakeId, bool busy)
{
    // Computed before the set changes: marking a stake already busy, or clearing one that isn't,
    // emits nothing.
    const bool changed = busy ? !m_busy.contains(stakeId) : m_busy.contains(stakeId);
    if (busy)
        m_busy.insert(stakeId);
    else
        m_busy.remove(stakeId);
    if (changed)
        emit busyChanged(stakeId);
}

Future<Nothing> StakeOperations::releaseHold(const QString &paymentIntentId)
{
    // Always resolves, even when the release fails, which is only logged; callers then report
    // their own error.
    Promise<Nothing> done;
    m_backend.callEdgeFunction(kCompleteStake, {{QStringLiteral("payment_intent_id"), paymentIntentId}})
        .then(this, [paymentIntentId, done](const Result<StringMap, SupabaseServiceError> &reply) {
            if (!reply) {
                Console::warning(QStringLiteral("Tessarwind: Failed to release payment intent %1: %2")
                                     .arg(paymentIntentId, reply.error().description()));
            }
            done.resolve(Nothing());
        });
    return done.future();
}

StakeOperations::Outcome StakeOperations::placeStake(
    const UserProfile &profile, qint64 amountCents, bool useTrialCredits)
{
    Promise<std::optional<QString>> outcome;
    // Trial needs a positive balance covering the whole amount: a balance of 300 with an amount of
    // 500 is refused, while 500 with 500 is allowed.
    const bool trialAllowed
        = useTrialCredits && profile.trialCreditsCents > 0 && profile.trialCreditsCents >= amountCents;
    // A trial request that fails this check is refused with a message and does not fall back to
    // the card.
    if (useTrialCredits && !trialAllowed) {
        outcome.resolve(
            QStringLiteral("Not enough trial credits. Switch to Real Money or lower the amount."));
        return outcome.future();
    }

    // Every backend failure in placing becomes the authorize prefix plus the error's description.
    const auto fail = [outcome](const SupabaseServiceError &error) {
        outcome.resolve(kAuthorizeFailure + error.description());
    };

    // The local stake, once the row exists and (for trial) the credits are taken.
    const auto finish = [this, profile, amountCents, trialAllowed, outcome](
                            const QString &rowId, const std::optional<QString> &paymentIntentId) {
        // The local stake is added as Authorized only after the backend row exists and, for trial,
        // the credits were taken.
        Stake stake;
        stake.id = rowId;
        stake.userId = profile.id;
        stake.paymentIntentId = paymentIntentId;
        stake.amountCents = amountCents;
        stake.status = StakeStatus::Authorized;
        stake.isTrial = trialAllowed;
        stake.createdAt = Clock::now();
        m_state.addStake(stake);
        outcome.resolve(std::nullopt);
    };

    // Card order is card lookup, then payment intent, then row; trial order is row, then credits.
    const auto insertRow = [this, profile, amountCents, trialAllowed, fail, finish](
                               const std::optional<QString> &paymentIntentId) {
        m_backend.createStake(profile.id, paymentIntentId, amountCents, trialAllowed)
            .then(this,
                [this, profile, amountCents, trialAllowed, paymentIntentId, fail, finish](
                    const Result<QString, SupabaseServiceError> &row) {
                    if (!row) {
                        // A hold with no stake behind it would never be released.
                        if (paymentIntentId)
                            releaseHold(*paymentIntentId).then(this, [fail, row](const Nothing &) {
                                fail(row.error());
                            });
                        else
                            fail(row.error());
                        return;
                    }
                    const QString rowId = row.value();
                    // A card stake is complete once its row exists.
                    if (!trialAllowed) {
                        finish(rowId, paymentIntentId);
                        return;
                    }
                    // One credit change after another, each on the latest balance,
                    // so a refund landing meanwhile is not overwritten.
                    m_state.adjustTrialCredits(-amountCents, profile.id)
                        .then(this,
                            [this, profile, rowId, fail, finish](
                                const Result<qint64, SupabaseServiceError> &balance) {
                                // A trial stake finishes with no payment intent.
                                if (balance) {
                                    finish(rowId, std::nullopt);
                                    return;
                                }
                                // The credits were not taken: the row must not stay authorised.
                                m_backend
                                    .updateStakeStatus(
                                        rowId, profile.id, StakeStatus(StakeStatus::Removed).rawValue())
                                    .then(this,
                                        [rowId, fail, balance](
                                            const Result<Nothing, SupabaseServiceError> &marked) {
                                            // A failed withdrawal is only logged; the error
                                            // reported is still the credit failure.
                                            if (!marked) {
                                                Console::warning(
                                                    QStringLiteral(
                                                        "Tessarwind: Failed to withdraw stake %1: %2")
                                                        .arg(rowId, marked.error().description()));
                                            }
                                            fail(balance.error());
                                        });
                            });
                });
    };

    // Trial stakes skip the card lookup and the payment intent.
    if (trialAllowed) {
        insertRow(std::nullopt);
        return outcome.future();
    }

    m_backend.getPaymentMethod().then(this,
        [this, amountCents, outcome, fail, insertRow](
            const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &card) {
            if (!card) {
                fail(card.error());
                return;
            }
            // No card on file is reported as a message, not as a backend error.
            if (!card.value()) {
                outcome.resolve(QStringLiteral("No payment method on file. Add a card first."));
                return;
            }
            m_backend
                .callEdgeFunction(kCreatePaymentIntent,
                    paymentIntentRequest(amountCents, card.value()->stripePaymentMethodId))
                .then(this, [fail, insertRow](const Result<StringMap, SupabaseServiceError> &intent) {
                    // A reply without paymentIntentId still creates the row, with no intent.
                    if (!intent)
                        fail(intent.error());
                    else
                        insertRow(paymentIntentOf(intent.value()));
                });
        });
    return outcome.future();
}

StakeOperations::Outcome StakeOperations::editStake(const Stake &stake, qint64 newAmountCents)
{
    Promise<std::optional<QString>> outcome;
    // A stake already being edited or removed resolves with no message, the same as success, and
    // nothing changes.
    if (isBusy(stake.id)) {
        outcome.resolve(std::nullopt);
        return outcome.future();
    }
    setBusy(stake.id, true);

    const QString stakeId = stake.id;
    // Every path must end here once: it clears the busy mark before resolving.
    const auto end = [this, stakeId, outcome](const std::optional<QString> &message) {
        setBusy(stakeId, false);
        outcome.resolve(message);
    };
    const auto fail = [end](const SupabaseServiceError &error) { end(kUpdateFailure + error.description()); };
    const auto succeed
        = [this, stakeId, newAmountCents, end](const std::optional<QString> &newPaymentIntentId) {
              // The local amount changes only after the backend work has succeeded.
              m_state.updateStakeAmount(stakeId, newAmountCents, newPaymentIntentId);
              end(std::nullopt);
          };

    const auto updateRow = [this, stake, newAmountCents](const std::optional<QString> &paymentIntentId) {
        return m_backend.updateStakeAmount(stake.id, stake.userId, newAmountCents, paymentIntentId);
    };

    // Trial edits adjust credits first and write the row second.
    if (stake.isTrial) {
        const auto writeAmount = [this, updateRow, fail, succeed] {
            updateRow(std::nullopt)
                .then(this, [fail, succeed](const Result<Nothing, SupabaseServiceError> &row) {
                    if (!row)
                        fail(row.error());
                    else
                        succeed(std::nullopt);
                });
        };
        const std::optional<UserProfile> &user = m_state.currentUser();
        // With no signed-in user, only the row is written and the credits are left as they are.
        if (!user) {
            writeAmount();
            return outcome.future();
        }
        // A raise takes credits, a cut gives them back.
        m_state.adjustTrialCredits(stake.amountCents - newAmountCents, user->id)
            .then(this, [fail, writeAmount](const Result<qint64, SupabaseServiceError> &balance) {
                if (!balance)
                    fail(balance.error());
                else
                    writeAmount();
            });
        return outcome.future();
    }

    // A card stake without a hold changes only locally, with no backend call.
    if (!stake.paymentIntentId) {
        succeed(std::nullopt);
        return outcome.future();
    }

    // Release the old hold, then hold the new amount on the card on file.
    m_backend
        .callEdgeFunction(kCompleteStake, {{QStringLiteral("payment_intent_id"), *stake.paymentIntentId}})
        .then(this,
            [this, newAmountCents, fail, succeed, updateRow](
                const Result<StringMap, SupabaseServiceError> &released) {
                // A failed release stops the edit before any other call.
                if (!released) {
                    fail(released.error());
                    return;
                }
                m_backend.getPaymentMethod().then(this,
                    [this, newAmountCents, fail, succeed, updateRow](
                        const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &card) {
                        if (!card) {
                            fail(card.error());
                            return;
                        }
                        // With the old hold released and no card on file, the edit succeeds
                        // locally with no hold and no row write.
                        if (!card.value()) {
                            succeed(std::nullopt);
                            return;
                        }
                        m_backend
                            .callEdgeFunction(kCreatePaymentIntent,
                                paymentIntentRequest(newAmountCents, card.value()->stripePaymentMethodId))
                            .then(this,
                                [this, fail, succeed, updateRow](
                                    const Result<StringMap, SupabaseServiceError> &intent) {
                                    if (!intent) {
                                        fail(intent.error());
                                        return;
                                    }
                                    // The new intent id is nullopt when the reply lacks it, and
                                    // the row is then written without one.
                                    const std::optional<QString> newIntent = paymentIntentOf(intent.value());
                                    updateRow(newIntent).then(this,
                                        [this, newIntent, fail, succeed](
                                            const Result<Nothing, SupabaseServiceError> &row) {
                                            // The local stake takes the new intent id along with
                                            // the new amount.
                                            if (row) {
                                                succeed(newIntent);
                                                return;
                                            }
                                            // The stake does not name the new hold: let it go.
                                            if (newIntent)
                                                releaseHold(*newIntent)
                                                    .then(this,
                                                        [fail, row](const Nothing &) { fail(row.error()); });
                                            else
                                                fail(row.error());
                                        });
                                });
                    });
            });
    return outcome.future();
}

Future<Nothing> StakeOperations::removeStake(const Stake &stake)
{
    Promise<Nothing> done;
    // A stake already being edited or removed resolves at once and is not removed.
    if (isBusy(stake.id)) {
        done.resolve(Nothing());
        return done.future();
    }
    setBusy(stake.id, true);

    const QString stakeId = stake.id;
    // Whatever the backend said, the stake leaves locally.
    const auto finishLocally = [this, stakeId, done] {
        m_state.markStakeRemoved(stakeId);
        m_sessions.clearStakeReferences(stakeId);
        setBusy(stakeId, false);
        done.resolve(Nothing());
    };
    // What failed is kept as owed: the next synchronisation gives the money
    // back (when that failed) and only then marks the row removed, so the
    // row never says "removed" while the hold or the credits are still out.
    const auto fail = [this, stake, finishLocally](const SupabaseServiceError &error, bool moneyBack) {
        Console::warning(kRemoteRemovalFailure + error.description());
        OwedStakeAction owed;
        owed.stakeId = stake.id;
        owed.userId = stake.userId;
        owed.paymentIntentId = stake.paymentIntentId;
        owed.isTrial = stake.isTrial;
        owed.amountCents = stake.amountCents;
        // The owed action records the complete-stake release and the Removed status still to be
        // written.
        owed.action = kCompleteStake;
        owed.status = StakeStatus::Removed;
        owed.paymentDone = moneyBack;
        m_state.keepOwedStakeAction(owed);
        finishLocally();
    };
    const auto markRemoved = [this, stake, fail, finishLocally] {
        m_backend.updateStakeStatus(stake.id, stake.userId, StakeStatus(StakeStatus::Removed).rawValue())
            .then(this, [fail, finishLocally](const Result<Nothing, SupabaseServiceError> &row) {
                if (!row)
                    fail(row.error(), true);
                else
                    finishLocally();
            });
    };

    const std::optional<UserProfile> &user = m_state.currentUser();
    // A trial stake with a signed-in user gets its credits back before the row is marked removed.
    if (stake.isTrial && user) {
        m_state.adjustTrialCredits(stake.amountCents, user->id)
            .then(this, [fail, markRemoved](const Result<qint64, SupabaseServiceError> &balance) {
                if (!balance)
                    fail(balance.error(), false);
                else
                    markRemoved();
            });
    } else if (!stake.isTrial && stake.paymentIntentId) {
        // A card stake with a hold has it released before the row is marked removed.
        m_backend
            .callEdgeFunction(kCompleteStake, {{QStringLiteral("payment_intent_id"), *stake.paymentIntentId}})
            .then(this, [fail, markRemoved](const Result<StringMap, SupabaseServiceError> &released) {
                if (!released)
                    fail(released.error(), false);
                else
                    markRemoved();
            });
    } else {
        // A stake with no hold, or a trial stake with no signed-in user, only gets its status
        // written.
        markRemoved();
    }
    return done.future();
}
