#include "app/StakeJournal.h"

#include "app/AccountProfile.h"
#include "model/Id.h"
#include "platform/BackendClient.h"
#include "platform/Console.h"
#include "services/SupabaseService.h"

#include <memory>

// StakeJournal: the steps that move money, the trial credits and the
// payment function's holds.

using Kind = StakeOperation::Kind;
using StepKind = StakeStep::Kind;
using StepState = StakeStep::State;

namespace {

const QString kNoCard = QStringLiteral("No payment method on file. Add a card first.");
const QString kPlacementShort
    = QStringLiteral("Not enough trial credits. Switch to Real Money or lower the amount.");
const QString kEditShort = QStringLiteral("Not enough trial credits for this amount.");

SupabaseServiceError unknownOutcome(const QString &what)
{
    return SupabaseServiceError::backend(BackendError(BackendError::Kind::Network, what));
}

} // namespace

// --- holds ---

void StakeJournal::hold(const Run &r, const StakeOperation &op, qsizetype index)
{
    const StakeStep step = op.steps.at(index);
    if (step.state == StepState::Sent) {
        // Nothing the payment function offers finds a hold whose answer was
        // lost; the provider lets an uncaptured hold lapse.
        Console::warning(
            QStringLiteral("Tessarwind: The answer to a hold of %1 cents was lost").arg(step.amountCents));
        StakeOperation kept = op;
        kept.steps[index].state = StepState::Done;
        kept.steps[index].paymentIntentId.reset();
        kept.payBack();
        if (!store(kept))
            return storeRefused(r);
        Run lost = r;
        if (!lost.error && !lost.refusal)
            lost.error = unknownOutcome(QStringLiteral("The answer to the card hold was lost."));
        return advance(lost);
    }
    m_backend.getPaymentMethod().then(this,
        [this, r, index, amount = step.amountCents](
            const Result<std::optional<PaymentMethodInfo>, SupabaseServiceError> &card) {
            if (!card)
                return failed(r, card.error());
            if (!card.value())
                return failed(r, std::nullopt, kNoCard);
            if (!storeStep(r.id, index, [](StakeStep &kept) { kept.state = StepState::Sent; }))
                return storeRefused(r);
            m_backend.createPaymentIntent(amount, card.value()->stripePaymentMethodId)
                .then(this,
                    [this, r, index, amount](
                        const Result<std::optional<QString>, SupabaseServiceError> &intent) {
                        if (!intent)
                            return answered(r, index, intent.error());
                        if (!intent.value()) {
                            // Nothing names a hold to charge or release,
                            // and nothing tells whether one was placed.
                            Console::warning(
                                QStringLiteral("Tessarwind: The payment function answered a hold "
                                               "of %1 cents without naming it")
                                    .arg(amount));
                            return answered(r, index, SupabaseServiceError::noDataReturned());
                        }
                        answered(r, index, std::nullopt,
                            [&intent](StakeStep &kept) { kept.paymentIntentId = intent.value(); });
                    });
        });
}

void StakeJournal::settleHold(const Run &r, const StakeOperation &op, qsizetype index)
{
    const StakeStep step = op.steps.at(index);
    Run sent = r;
    sent.resend = step.state == StepState::Sent;
    if (!storeStep(r.id, index, [](StakeStep &kept) { kept.state = StepState::Sent; }))
        return storeRefused(r);
    const bool charge = step.kind == StepKind::Charge;
    m_backend.settlePaymentIntent(charge ? HoldAction::Charge : HoldAction::Release, *step.paymentIntentId)
        .then(this,
            [this, sent, index, charge, hold = *step.paymentIntentId, stakeId = op.stakeId](
                const Result<Nothing, SupabaseServiceError> &answer) {
                const std::optional<QString> status
                    = answer ? std::nullopt : SentStep::holdStatusOf(answer.error());
                if (!status)
                    return answered(sent, index, answer ? std::nullopt : std::optional(answer.error()));
                // The provider refuses for good a hold no longer held (cancelled,
                // lapsed or captured): a release has nothing left to do, a
                // charge found it gone, or captured already by an earlier send.
                const QString text = answer.error().description();
                if (charge && *status != QLatin1String("succeeded"))
                    Console::warning(
                        QStringLiteral("Tessarwind: Failed to resolve stake %1: %2").arg(stakeId, text));
                else
                    Console::info(
                        QStringLiteral("Tessarwind: Hold %1 is no longer held: %2").arg(hold, text));
                answered(sent, index, std::nullopt);
            });
}

// --- trial credits ---

void StakeJournal::moveCredits(const Run &r, const StakeOperation &op, qsizetype)
{
    // In the credits' turn: writes whose answers never came are settled
    // first (this one among them), each by sending it again as it was.
    m_account.creditTurn(op.userId, [this, r](bool unknownSettled) -> Future<Nothing> {
        const std::optional<StakeOperation> op = operation(r.id);
        const std::optional<qsizetype> next = op ? op->nextStep() : std::nullopt;
        if (!op || !next || op->steps.at(*next).kind != StepKind::Credits) {
            advance(r);
            return Future<Nothing>::ready(Nothing());
        }
        if (!unknownSettled) {
            failed(r,
                unknownOutcome(QStringLiteral(
                    "The outcome of an earlier change of the trial credits is not known yet.")));
            return Future<Nothing>::ready(Nothing());
        }
        return writeCredits(r, *next, 0);
    });
}

// A credit change in its turn: the balance read, the change written on it
// as a compare-and-set, its answer judged. Each answers when the turn is
// over.
Future<Nothing> StakeJournal::writeCredits(const Run &r, qsizetype index, int tries)
{
    const std::optional<StakeOperation> op = operation(r.id);
    if (!op || index >= op->steps.size() || op->steps.at(index).kind != StepKind::Credits) {
        // Finished or gone meanwhile (another run, a sign-out): nothing to
        // write here.
        advance(r);
        return Future<Nothing>::ready(Nothing());
    }
    Promise<Nothing> turnDone;
    m_backend.fetchOrCreatePlatformCredits(op->userId, SupabaseService::kPlatform)
        .then(this, [this, r, index, tries, turnDone](const Result<qint64, SupabaseServiceError> &balance) {
            creditsRead(r, index, tries, balance).then([turnDone](const Nothing &) {
                turnDone.resolve(Nothing());
            });
        });
    return turnDone.future();
}

Future<Nothing> StakeJournal::creditsRead(
    const Run &r, qsizetype index, int tries, const Result<qint64, SupabaseServiceError> &balance)
{
    const Future<Nothing> over = Future<Nothing>::ready(Nothing());
    const std::optional<StakeOperation> op = operation(r.id);
    if (!op || index >= op->steps.size()) {
        storeRefused(r);
        return over;
    }
    if (!balance) {
        failed(r, balance.error());
        return over;
    }
    const qint64 from = balance.value();
    const qint64 delta = op->steps.at(index).amountCents;
    m_account.keepBalance(from);
    // A debit taken before the row change it pays for must be covered; a
    // payment back never is refused.
    const bool debit = delta < 0 && op->grants() && !op->payingBack && !op->takingBack;
    const bool placing = op->kind == Kind::Place;
    if (debit && (from + delta < 0 || (placing && from <= 0))) {
        failed(r, std::nullopt, placing ? kPlacementShort : kEditShort);
        return over;
    }
    const qint64 to = from + delta;
    if (!storeStep(r.id, index, [from, to](StakeStep &step) {
            step.state = StepState::Sent;
            step.creditsFrom = from;
            step.creditsTo = to;
        })) {
        storeRefused(r);
        return over;
    }
    Promise<Nothing> turnDone;
    m_backend.compareAndSetTrialCredits(op->userId, from, to, SupabaseService::kPlatform)
        .then(this, [this, r, index, tries, to, turnDone](const Result<bool, SupabaseServiceError> &written) {
            creditsWritten(r, index, tries, to, written).then([turnDone](const Nothing &) {
                turnDone.resolve(Nothing());
            });
        });
    return turnDone.future();
}

Future<Nothing> StakeJournal::creditsWritten(
    const Run &r, qsizetype index, int tries, qint64 to, const Result<bool, SupabaseServiceError> &written)
{
    // Another device changing the balance over and over is not waited out.
    constexpr int kMaxTries = 5;
    const Future<Nothing> over = Future<Nothing>::ready(Nothing());
    if (written && written.value()) {
        m_account.keepBalance(to);
        answered(r, index, std::nullopt);
        return over;
    }
    const SentStep::Decision decision
        = SentStep::decide(written ? SentStep::Answer::NoMatch : SentStep::answerOf(written.error()), false);
    if (decision.outcome == SentStep::Outcome::Unknown) {
        // Without an answer the write is sent again as it is, on the timer
        // (or before the next change of the credits), until its outcome is
        // known.
        failed(r, written.error());
        return over;
    }
    // Nothing was written: the step is to be sent anew.
    if (!storeStep(r.id, index, [](StakeStep &step) {
            step.state = StepState::Pending;
            step.creditsFrom.reset();
            step.creditsTo.reset();
        })) {
        storeRefused(r);
        return over;
    }
    if (!written) {
        if (SentStep::retryOf(written.error()) == SentStep::Retry::Final)
            refusedForGood(r, written.error());
        else
            failed(r, written.error());
        return over;
    }
    // Another change came first: the change is made again on the balance
    // there now, a few times.
    if (tries + 1 < kMaxTries)
        return writeCredits(r, index, tries + 1);
    failed(r,
        SupabaseServiceError::backend(BackendError(BackendError::Kind::Http,
            QStringLiteral("The trial credits kept changing; nothing was changed."), 409)));
    return over;
}

Future<bool> StakeJournal::settleUnknownCredits(const QString &userId)
{
    struct Unknown
    {
        QString operationId;
        qsizetype index;
    };
    const std::optional<QList<StakeOperation>> all = load();
    // Unread, the journal may hold any: none is taken as settled.
    if (!all)
        return Future<bool>::ready(false);
    QList<Unknown> unknown;
    for (const StakeOperation &op : *all) {
        if (!sameId(op.userId, userId))
            continue;
        for (qsizetype i = 0; i < op.steps.size(); ++i) {
            if (op.steps.at(i).kind == StepKind::Credits && op.steps.at(i).state == StepState::Sent)
                unknown.append({op.id, i});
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
        repeatCreditWrite(u.operationId, u.index).then(this, [self, at, done](const bool &known) {
            if (known)
                (*self)(at + 1);
            else
                done.resolve(false);
        });
    };
    (*next)(0);
    return done.future();
}

Future<bool> StakeJournal::repeatCreditWrite(const QString &operationId, qsizetype index)
{
    const std::optional<StakeOperation> op = operation(operationId);
    if (!op || index >= op->steps.size())
        return Future<bool>::ready(true);
    const StakeStep step = op->steps.at(index);
    const QString userId = op->userId;
    // (An entry another run finished meanwhile leaves nothing unknown.)
    const auto markDone = [this, operationId, index] {
        return storeStep(operationId, index, [](StakeStep &kept) { kept.state = StepState::Done; })
            || !operation(operationId);
    };
    Promise<bool> known;
    // The very same compare-and-set. It is carried out by whichever send
    // finds the balance it was computed on; when another device has brought
    // the balance back to that value meanwhile, both sends can be, and
    // nothing the balance shows tells them apart.
    m_backend
        .compareAndSetTrialCredits(userId, *step.creditsFrom, *step.creditsTo, SupabaseService::kPlatform)
        .then(this, [=, this](const Result<bool, SupabaseServiceError> &written) {
            if (!written) {
                // Both sends may have been made, each on the same balance
                // brought back between them by another device: said now, as
                // nothing will tell later.
                const SentStep::Answer answer = SentStep::answerOf(written.error());
                if (answer == SentStep::Answer::Lost || answer == SentStep::Answer::ServerError)
                    Console::warning(
                        QStringLiteral("Tessarwind: A change of %1 trial credit cents whose answer "
                                       "was lost was sent again and that answer was lost too; if "
                                       "both sends were made, %2")
                            .arg(step.amountCents)
                            .arg(creditsOffBy(step.amountCents)));
                known.resolve(false);
                return;
            }
            if (written.value()) {
                // Made now; whether the first send was made too, on a
                // balance brought back meanwhile, nothing tells: it is said.
                Console::warning(QStringLiteral("Tessarwind: A change of %1 trial credit cents whose answer "
                                                "was lost was made when sent again; if the first send was "
                                                "made as well, %2")
                                     .arg(step.amountCents)
                                     .arg(creditsOffBy(step.amountCents)));
                m_account.keepBalance(*step.creditsTo);
                known.resolve(markDone());
                return;
            }
            // The balance is no longer the one it was sent on: the first
            // send came through, or another change came first.
            m_backend.fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)
                .then(this, [=, this](const Result<qint64, SupabaseServiceError> &balance) {
                    if (!balance) {
                        known.resolve(false);
                        return;
                    }
                    m_account.keepBalance(balance.value());
                    // The balance is the one the write set, or another
                    // device moved it too. Either way nothing tells whether
                    // this write or an equal change of another device got
                    // there: the write is taken as made, as a write that
                    // reached the backend almost always is, and it is said.
                    const SentStep::Decision decision
                        = SentStep::decide(SentStep::Answer::NoMatch, true, SentStep::Sign::CannotTell);
                    if (decision.outcome != SentStep::Outcome::Made) {
                        known.resolve(false);
                        return;
                    }
                    Console::warning(QStringLiteral("Tessarwind: A change of %1 trial credit cents whose "
                                                    "answer was lost is taken as made; if it was not, %2")
                                         .arg(step.amountCents)
                                         .arg(creditsOffBy(-step.amountCents)));
                    known.resolve(markDone());
                });
        });
    return known.future();
}

void StakeJournal::refreshBalance(const QString &userId)
{
    if (!signedInAs(userId))
        return;
    Promise<Nothing> read;
    m_backendWork.track(read.future());
    m_backend.fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)
        .then(this, [this, userId, read](const Result<qint64, SupabaseServiceError> &balance) {
            if (balance && sameId(m_account.userId(), userId))
                m_account.keepBalance(balance.value());
            read.resolve(Nothing());
        });
}

QString StakeJournal::creditsOffBy(qint64 cents)
{
    return QStringLiteral("the trial credits are %1 cents too %2")
        .arg(qAbs(cents))
        .arg(cents < 0 ? QStringLiteral("low") : QStringLiteral("high"));
}
