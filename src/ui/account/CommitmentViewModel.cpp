#include "ui/account/CommitmentViewModel.h"

#include "app/AppState.h"
#include "app/CardOnFile.h"
#include "app/CommitmentHistory.h"
#include "app/HistoryEntry.h"
#include "app/StakeDesk.h"
#include "app/TessarwindApp.h"
#include "app/WordCase.h"
#include "model/Money.h"
#include "model/StorageService.h"
#include "ui/UiContext.h"
#include "ui/account/ActiveStakesModel.h"
#include "ui/account/HistoryListModel.h"

#include <QLocale>

#include <limits>

namespace {

constexpr qint64 kMaxWholeDollars = std::numeric_limits<qint64>::max() / 100;

bool isSpace(QChar c)
{
    return c == QLatin1Char(' ');
}

} // namespace

CommitmentViewModel::CommitmentViewModel(QObject *parent)
    : CommitmentViewModel(UiContext::app(), parent)
{ }

CommitmentViewModel::CommitmentViewModel(TessarwindApp &app, QObject *parent)
    : QObject(parent)
    , m_state(app.appState())
    , m_card(app.cardOnFile())
    , m_historyList(app.commitmentHistory())
    , m_operations(app.stakeDesk())
    , m_activeStakes(new ActiveStakesModel(m_state, m_operations, this))
    , m_history(new HistoryListModel(this))
    , m_cardOwner(signedInUserId())
{
    connect(&m_state, &AppState::currentUserChanged, this, &CommitmentViewModel::followSignedInUser);
    connect(&m_state, &AppState::isAuthenticatedChanged, this, &CommitmentViewModel::followSignedInUser);
    // A page finished after its wait was given up: the card it saved shows.
    connect(&m_card, &CardOnFile::savedLate, this, &CommitmentViewModel::loadPaymentMethod);
    // The list a load asked for, built aside.
    connect(&m_historyList, &CommitmentHistory::built, this, [this] {
        if (!m_waitingForList)
            return;
        m_waitingForList = !m_historyList.isCurrent();
        showHistoryPage();
    });
}

CommitmentViewModel::~CommitmentViewModel() = default;

ActiveStakesModel *CommitmentViewModel::activeStakes() const
{
    return m_activeStakes;
}

QObject *CommitmentViewModel::history() const
{
    return m_history;
}

void CommitmentViewModel::setStakeError(const std::optional<QString> &error)
{
    if (m_stakeError == error)
        return;
    m_stakeError = error;
    emit changed();
}

void CommitmentViewModel::appear()
{
    loadPaymentMethod();
    m_historyCurrentPage = 1;
    loadHistory();
}

std::optional<qint64> CommitmentViewModel::parseWholeDollars(const QString &text)
{
    bool ok = false;
    const qint64 value = QLocale().toLongLong(text, &ok);
    if (!ok || value > kMaxWholeDollars || value < -kMaxWholeDollars)
        return std::nullopt;
    return value;
}

QString CommitmentViewModel::stakeAmountText() const
{
    return m_typedStakeAmount.value_or(QLocale().toString(m_stakeAmount));
}

void CommitmentViewModel::setWholeDollars(qint64 &field, const QString &text)
{
    const std::optional<qint64> amount = parseWholeDollars(text);
    if (!amount || *amount == field)
        return;
    field = *amount;
    emit changed();
}

void CommitmentViewModel::setStakeAmountText(const QString &text)
{
    const bool textChanged = text != stakeAmountText();
    m_typedStakeAmount = text;
    const qint64 before = m_stakeAmount;
    setWholeDollars(m_stakeAmount, text);
    if (textChanged && before == m_stakeAmount)
        emit changed();
}

void CommitmentViewModel::finishStakeAmountEditing()
{
    if (!m_typedStakeAmount)
        return;
    const QString typed = *m_typedStakeAmount;
    m_typedStakeAmount.reset();
    if (stakeAmountText() != typed)
        emit changed();
}

void CommitmentViewModel::pickPreset(int dollars)
{
    if (m_stakeAmount == dollars) {
        finishStakeAmountEditing();
        return;
    }
    m_stakeAmount = dollars;
    m_typedStakeAmount.reset();
    emit changed();
}

void CommitmentViewModel::selectTrial()
{
    if (m_useTrialCredits)
        return;
    m_useTrialCredits = true;
    emit changed();
}

void CommitmentViewModel::selectRealMoney()
{
    if (!m_useTrialCredits)
        return;
    m_useTrialCredits = false;
    emit changed();
}

bool CommitmentViewModel::modeSelectorShown() const
{
    // Shown to every signed-in user: one without trial credits must still be
    // able to reach Real Money.
    return m_state.isAuthenticated() || m_state.currentUser().has_value();
}

QString CommitmentViewModel::creditsText() const
{
    const std::optional<UserProfile> &user = m_state.currentUser();
    return Money::wholeDollars(user ? user->trialCreditsCents : 0);
}

QString CommitmentViewModel::modeNote() const
{
    if (m_useTrialCredits)
        return QStringLiteral("Uses trial credits \u2014 no real charge. ") + creditsText()
            + QStringLiteral(" remaining.");
    return QStringLiteral("Your card will be authorized (held, not charged).");
}

QVariantList CommitmentViewModel::presets() const
{
    QVariantList list;
    for (const qint64 amount : kPresetAmounts) {
        list.append(QVariantMap {{QStringLiteral("amount"), int(amount)},
            {QStringLiteral("label"), QStringLiteral("$") + QString::number(amount)},
            {QStringLiteral("selected"), m_stakeAmount == amount}});
    }
    return list;
}

QString CommitmentViewModel::quitEarlyDetail() const
{
    return QStringLiteral("$%1 charged (100% donated to charity)").arg(m_stakeAmount);
}

QString CommitmentViewModel::placeButtonText() const
{
    if (m_isPlacingStake)
        return QStringLiteral("Authorizing...");
    const QString amount = QString::number(m_stakeAmount);
    if (m_useTrialCredits)
        return QStringLiteral("Place $") + amount + QStringLiteral(" Trial Stake");
    return QStringLiteral("Authorize $") + amount + QStringLiteral(" Stake");
}

bool CommitmentViewModel::placeButtonEnabled() const
{
    return !m_isPlacingStake && m_state.isAuthenticated();
}

void CommitmentViewModel::placeStake()
{
    if (m_isPlacingStake)
        return;
    const std::optional<UserProfile> user = m_state.currentUser();
    const qint64 amountCents = m_stakeAmount * 100;
    if (const std::optional<QString> refusal
        = StakeDesk::placementRefusal(user, amountCents, m_useTrialCredits)) {
        setStakeError(refusal);
        return;
    }
    m_stakeError.reset();
    m_isPlacingStake = true;
    emit changed();

    m_operations.placeStake(user, amountCents, m_useTrialCredits)
        .then(this, [this](const std::optional<QString> &error) {
            m_isPlacingStake = false;
            m_stakeError = error;
            emit changed();
        });
}

QString CommitmentViewModel::cardText(const QString &brand, const QString &last4)
{
    return capitaliseWords(brand, isSpace) + QStringLiteral(" \u2022\u2022\u2022\u2022 ") + last4;
}

QString CommitmentViewModel::cardState() const
{
    if (!m_state.isAuthenticated())
        return QStringLiteral("signedOut");
    // Signed in before the profile came: whose card to show is not known
    // yet, so neither is whether there is one.
    if (m_isLoadingCard || signedInUserId().isEmpty())
        return QStringLiteral("loading");
    if (m_savedCardBrand && m_savedCardLast4)
        return QStringLiteral("card");
    return QStringLiteral("noCard");
}

QString CommitmentViewModel::cardText() const
{
    if (!m_savedCardBrand || !m_savedCardLast4)
        return {};
    return cardText(*m_savedCardBrand, *m_savedCardLast4);
}

QString CommitmentViewModel::addCardButtonText() const
{
    return isAddingCard() ? QStringLiteral("Opening Stripe...") : QStringLiteral("Add Card via Stripe");
}

QString CommitmentViewModel::signedInUserId() const
{
    const std::optional<UserProfile> &user = m_state.currentUser();
    return m_state.isAuthenticated() && user ? user->id : QString();
}

void CommitmentViewModel::followSignedInUser()
{
    // A sign-in or sign-out made while the screen is shown: the card is the
    // new user's, fetched now, or none.
    if (const QString owner = signedInUserId(); owner != m_cardOwner) {
        m_cardOwner = owner;
        ++m_cardOwnerChanges;
        m_savedCardBrand.reset();
        m_savedCardLast4.reset();
        m_isLoadingCard = false;
        if (!owner.isEmpty()) {
            loadPaymentMethod();
            return;
        }
    }
    emit changed();
}

void CommitmentViewModel::loadPaymentMethod()
{
    if (!m_state.isAuthenticated())
        return;
    m_isLoadingCard = true;
    emit changed();
    m_card.load().then(this, [this, owner = m_cardOwnerChanges](const std::optional<CardOnFile::Card> &card) {
        if (owner != m_cardOwnerChanges)
            return;
        // A failed fetch is silent: the card shown stays.
        if (card) {
            m_savedCardBrand = card->brand;
            m_savedCardLast4 = card->last4;
        }
        m_isLoadingCard = false;
        emit changed();
    });
}

void CommitmentViewModel::addCard()
{
    // "Add Card via Stripe" ends a wait for the page (a browser that died
    // leaves it waiting for minutes); "Change", shown with a card on file,
    // starts another set-up beside the one waiting.
    if (isAddingCard() && cardState() == QLatin1String("noCard")) {
        m_card.cancelAdd();
        return;
    }
    const std::optional<UserProfile> &user = m_state.currentUser();
    if (!user)
        return;
    const int setUp = ++m_cardSetUpsStarted;
    ++m_cardSetUpsWaiting;
    m_stakeError.reset();
    emit changed();
    m_card.add(user->id).then(this, [this, setUp](const std::optional<QString> &error) {
        --m_cardSetUpsWaiting;
        // An older page's failure is not told: the user left it for a newer one.
        if (error && setUp == m_cardSetUpsStarted) {
            m_stakeError = error;
            m_cardSetUpMessage = error;
        }
        // A card saved is the newest outcome: a set-up's failure told before
        // it (a second page that could not open, say) is no longer so.
        if (!error && m_stakeError && m_stakeError == m_cardSetUpMessage)
            m_stakeError.reset();
        emit changed();
        if (!error)
            loadPaymentMethod();
    });
}

void CommitmentViewModel::removeCard()
{
    if (!m_state.isAuthenticated() || m_isLoadingCard)
        return;
    m_isLoadingCard = true;
    m_stakeError.reset();
    emit changed();

    // A failed look-up or detach leaves the card shown: it may well still be on file.
    m_card.remove().then(this, [this, owner = m_cardOwnerChanges](const std::optional<QString> &error) {
        if (owner != m_cardOwnerChanges)
            return;
        if (!error) {
            m_savedCardBrand.reset();
            m_savedCardLast4.reset();
        }
        m_isLoadingCard = false;
        if (error)
            m_stakeError = error;
        emit changed();
    });
}

void CommitmentViewModel::setEditingStakeId(const std::optional<QString> &stakeId)
{
    m_editingStakeId = stakeId;
    m_activeStakes->setEditingStakeId(stakeId);
}

QString CommitmentViewModel::editingStakeAmountText() const
{
    return m_typedEditingStakeAmount.value_or(QLocale().toString(m_editingStakeAmount));
}

void CommitmentViewModel::setEditingStakeAmountText(const QString &text)
{
    // The field keeps what was typed; text that reads as no amount is no
    // amount, so Save stores nothing rather than the amount the field no
    // longer shows.
    m_typedEditingStakeAmount = text;
    m_editingStakeAmount = parseWholeDollars(text).value_or(0);
    emit changed();
}

void CommitmentViewModel::startEditingStake(const QString &stakeId)
{
    const std::optional<Stake> stake = m_activeStakes->stake(stakeId);
    if (!stake)
        return;
    m_editingStakeAmount = stake->amountCents / 100;
    m_typedEditingStakeAmount.reset();
    setEditingStakeId(stakeId);
    emit changed();
}

void CommitmentViewModel::cancelStakeEdit()
{
    setEditingStakeId(std::nullopt);
    emit changed();
}

void CommitmentViewModel::saveStakeEdit(const QString &stakeId)
{
    const std::optional<Stake> stake = m_activeStakes->stake(stakeId);
    // A stake whose edit or removal is under way cannot be saved again: a
    // second request would release or take money twice.
    if (!stake || m_operations.isBusy(stakeId))
        return;
    const qint64 newCents = m_editingStakeAmount * 100;
    // The row stays in its editing state when the edit is refused.
    if (const std::optional<QString> refusal = m_operations.editRefusal(*stake, newCents)) {
        setStakeError(refusal);
        return;
    }
    m_stakeError.reset();
    setEditingStakeId(std::nullopt);
    emit changed();

    m_operations.editStake(*stake, newCents).then(this, [this](const std::optional<QString> &error) {
        if (error)
            setStakeError(error);
    });
}

void CommitmentViewModel::removeActiveStake(const QString &stakeId)
{
    const std::optional<Stake> stake = m_activeStakes->stake(stakeId);
    // A locked stake (a running session holds it) cannot be removed, nor one
    // whose edit or removal is under way.
    if (!stake || m_operations.isBusy(stakeId) || m_activeStakes->isStakeLinked(stakeId))
        return;
    m_operations.removeStake(*stake);
}

int CommitmentViewModel::historyTotalPages() const
{
    return historyPageCount(m_historyTotalCount);
}

QString CommitmentViewModel::historyPageText() const
{
    return QStringLiteral("Page %1 of %2").arg(m_historyCurrentPage).arg(historyTotalPages());
}

bool CommitmentViewModel::isHistoryLoading() const
{
    return !m_historyList.isBuilt();
}

void CommitmentViewModel::loadHistory()
{
    // The list outlives the screen and is built again, aside, only when the
    // store moved: a showing or a page turn of an unchanged history reads
    // and sorts nothing. A list built of the store as it was shows until the
    // new one is there.
    m_historyList.update();
    m_waitingForList = !m_historyList.isCurrent();
    showHistoryPage();
}

void CommitmentViewModel::showHistoryPage()
{
    const QList<HistoryEntry> &entries = m_historyList.entries();
    const qsizetype start = qsizetype(HistoryEntry::kPageSize) * (m_historyCurrentPage - 1);
    m_history->setEntries(
        start < entries.size() ? entries.mid(start, HistoryEntry::kPageSize) : QList<HistoryEntry>());
    m_historyTotalCount = int(entries.size());
    emit changed();
}

void CommitmentViewModel::showPreviousHistoryPage()
{
    if (m_historyCurrentPage < 2)
        return;
    --m_historyCurrentPage;
    loadHistory();
}

void CommitmentViewModel::showNextHistoryPage()
{
    if (m_historyCurrentPage >= historyTotalPages())
        return;
    ++m_historyCurrentPage;
    loadHistory();
}
