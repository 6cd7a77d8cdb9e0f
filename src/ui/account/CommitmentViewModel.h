#pragma once

#include "app/HistoryEntry.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

class ActiveStakesModel;
Q_MOC_INCLUDE("ActiveStakesModel.h")
class AppState;
class CardOnFile;
class CommitmentHistory;
class HistoryListModel;
class StakeDesk;
class TessarwindApp;

// The Commitment tab: the explainer, the card on file, placing a stake, the
// active stakes and the history. Holds the screen's own state (form fields,
// flags, the page shown) and every decision the screen draws; money work
// goes through the app layer's StakeDesk and CardOnFile, which outlive the
// screen.
class CommitmentViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // --- Place a Stake ---
    Q_PROPERTY(QString stakeAmountText READ stakeAmountText NOTIFY changed)
    Q_PROPERTY(bool useTrialCredits READ useTrialCredits NOTIFY changed)
    Q_PROPERTY(bool isPlacingStake READ isPlacingStake NOTIFY changed)
    Q_PROPERTY(QString stakeError READ stakeError NOTIFY changed)
    Q_PROPERTY(bool modeSelectorShown READ modeSelectorShown NOTIFY changed)
    Q_PROPERTY(QString creditsText READ creditsText NOTIFY changed)
    Q_PROPERTY(QString modeNote READ modeNote NOTIFY changed)
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed)
    Q_PROPERTY(QString quitEarlyDetail READ quitEarlyDetail NOTIFY changed)
    Q_PROPERTY(QString placeButtonText READ placeButtonText NOTIFY changed)
    Q_PROPERTY(bool placeButtonEnabled READ placeButtonEnabled NOTIFY changed)

    // --- Payment Method ---
    // "signedOut", "loading", "card" or "noCard".
    Q_PROPERTY(QString cardState READ cardState NOTIFY changed)
    Q_PROPERTY(QString cardText READ cardText NOTIFY changed)
    Q_PROPERTY(bool isAddingCard READ isAddingCard NOTIFY changed)
    Q_PROPERTY(bool isLoadingCard READ isLoadingCard NOTIFY changed)
    Q_PROPERTY(QString addCardButtonText READ addCardButtonText NOTIFY changed)

    // --- Active Stakes ---
    Q_PROPERTY(ActiveStakesModel *activeStakes READ activeStakes CONSTANT)
    Q_PROPERTY(QString editingStakeAmountText READ editingStakeAmountText NOTIFY changed)

    // --- History ---
    Q_PROPERTY(QObject *history READ history CONSTANT)
    // No list is built yet (the first showing of a long history): the card
    // says it is loading, not that there is no history.
    Q_PROPERTY(bool isHistoryLoading READ isHistoryLoading NOTIFY changed)
    Q_PROPERTY(int historyCurrentPage READ historyCurrentPage NOTIFY changed)
    Q_PROPERTY(int historyTotalPages READ historyTotalPages NOTIFY changed)
    Q_PROPERTY(QString historyPageText READ historyPageText NOTIFY changed)
    Q_PROPERTY(bool canShowPreviousPage READ canShowPreviousPage NOTIFY changed)
    Q_PROPERTY(bool canShowNextPage READ canShowNextPage NOTIFY changed)

public:
    static constexpr qint64 kPresetAmounts[] = {1, 5, 10, 20, 50};

    // Over the program the screens show (UiContext::app()).
    explicit CommitmentViewModel(QObject *parent = nullptr);
    CommitmentViewModel(TessarwindApp &app, QObject *parent);
    ~CommitmentViewModel() override;

    QString stakeAmountText() const;
    qint64 stakeAmount() const { return m_stakeAmount; }
    bool useTrialCredits() const { return m_useTrialCredits; }
    bool isPlacingStake() const { return m_isPlacingStake; }
    QString stakeError() const { return m_stakeError.value_or(QString()); }
    bool modeSelectorShown() const;
    QString creditsText() const;
    QString modeNote() const;
    QVariantList presets() const;
    QString quitEarlyDetail() const;
    QString placeButtonText() const;
    bool placeButtonEnabled() const;

    QString cardState() const;
    QString cardText() const;
    bool isAddingCard() const { return m_cardSetUpsWaiting > 0; }
    bool isLoadingCard() const { return m_isLoadingCard; }
    QString addCardButtonText() const;

    ActiveStakesModel *activeStakes() const;
    ActiveStakesModel &activeStakesModel() const { return *m_activeStakes; }
    const std::optional<QString> &editingStakeId() const { return m_editingStakeId; }
    qint64 editingStakeAmount() const { return m_editingStakeAmount; }
    QString editingStakeAmountText() const;

    QObject *history() const;
    HistoryListModel &historyModel() const { return *m_history; }
    bool isHistoryLoading() const;
    int historyCurrentPage() const { return m_historyCurrentPage; }
    int historyTotalCount() const { return m_historyTotalCount; }
    int historyTotalPages() const;
    QString historyPageText() const;
    bool canShowPreviousPage() const { return m_historyCurrentPage >= 2; }
    bool canShowNextPage() const { return m_historyCurrentPage < historyTotalPages(); }

    // The card's brand capitalised per word, four bullets, the last four digits.
    static QString cardText(const QString &brand, const QString &last4);
    // A whole number in the user's locale whose cents fit; nothing otherwise.
    static std::optional<qint64> parseWholeDollars(const QString &text);

public slots:
    // Run each time the screen is shown: the card on file, history page 1.
    void appear();

    void selectTrial();
    void selectRealMoney();
    // The amount field's text as typed. Text that does not read as a whole
    // number leaves the amount as it is.
    void setStakeAmountText(const QString &text);
    // Once the user leaves the field, it shows the amount the button places.
    void finishStakeAmountEditing();
    // The amount and the field's text, also when the amount was already set.
    void pickPreset(int dollars);
    void placeStake();

    void loadPaymentMethod();
    void addCard();
    void removeCard();

    void startEditingStake(const QString &stakeId);
    void setEditingStakeAmountText(const QString &text);
    void saveStakeEdit(const QString &stakeId);
    void cancelStakeEdit();
    void removeActiveStake(const QString &stakeId);

    void loadHistory();
    void showPreviousHistoryPage();
    void showNextHistoryPage();

signals:
    void changed();

private:
    void setStakeError(const std::optional<QString> &error);
    // Text that does not read as a whole number leaves the field as it is.
    void setWholeDollars(qint64 &field, const QString &text);
    void setEditingStakeId(const std::optional<QString> &stakeId);
    // The id of the user signed in, empty when none is.
    QString signedInUserId() const;
    // Another user (or none) is signed in: the card shown was the one
    // before's, and its answers still under way are theirs.
    void followSignedInUser();
    // The page shown, of the list as last built.
    void showHistoryPage();

    AppState &m_state;
    CardOnFile &m_card;
    CommitmentHistory &m_historyList;
    StakeDesk &m_operations;
    ActiveStakesModel *m_activeStakes;
    HistoryListModel *m_history;

    qint64 m_stakeAmount = 5;
    // What the amount field shows: the typed text, or the amount in the locale.
    std::optional<QString> m_typedStakeAmount;
    std::optional<QString> m_stakeError;
    bool m_isPlacingStake = false;
    // Set-ups whose page is still waited for ("Change" pressed again starts
    // one beside the first), and the count of those started: the newest is
    // the page the user has in front of them.
    int m_cardSetUpsWaiting = 0;
    int m_cardSetUpsStarted = 0;
    // The message a set-up last put on the error line.
    std::optional<QString> m_cardSetUpMessage;
    std::optional<QString> m_savedCardBrand;
    std::optional<QString> m_savedCardLast4;
    bool m_isLoadingCard = false;
    // Whose card the screen shows, and the count of changes of user: a card
    // answer that comes after a change is the user's before.
    QString m_cardOwner;
    int m_cardOwnerChanges = 0;
    bool m_useTrialCredits = true;
    std::optional<QString> m_editingStakeId;
    qint64 m_editingStakeAmount = 0;
    // What the edit field shows: the typed text, or the amount in the locale.
    std::optional<QString> m_typedEditingStakeAmount;
    int m_historyCurrentPage = 1;
    int m_historyTotalCount = 0;
    // A load asked for the list of the store as it is, which is built aside.
    bool m_waitingForList = false;
};
