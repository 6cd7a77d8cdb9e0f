#pragma once

#include "model/Stake.h"
#include "ui/main/KeyedRowsModel.h"

#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

class AppState;

// The stake picker's state: the stakes offered (AppState's available stakes:
// authorised, not used by a session and with no operation on their money
// under way, followed as they change) and the one
// chosen, if any. When the offered ids change, a choice no longer among them
// is dropped.
class StakeSelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a session screen's view-model")
    Q_DISABLE_COPY_MOVE(StakeSelection)

    // One row per offered stake: stakeId, amountText ("$%.0f") and isTrial,
    // so each chip reads its own row, also while the offer shrinks.
    Q_PROPERTY(KeyedRowsModel *chips READ chips CONSTANT)
    Q_PROPERTY(QString selectedId READ selectedIdText NOTIFY selectionChanged)

public:
    explicit StakeSelection(QObject *parent = nullptr);
    // Follows AppState's available stakes.
    StakeSelection(AppState &appState, QObject *parent = nullptr);

    void setOffered(const QList<Stake> &stakes);
    const QList<Stake> &offered() const { return m_offered; }
    KeyedRowsModel *chips() const { return m_chips; }

    const std::optional<QString> &selectedId() const { return m_selectedId; }
    QString selectedIdText() const { return m_selectedId.value_or(QString()); }
    // The chosen stake as offered now.
    std::optional<Stake> selectedStake() const;

    // Chooses the chip's stake, or clears the choice when it is the chosen one.
    Q_INVOKABLE void toggle(const QString &id);
    void clearSelection();

signals:
    void selectionChanged();

private:
    bool isOffered(const QString &id) const;

    QList<Stake> m_offered;
    KeyedRowsModel *m_chips;
    std::optional<QString> m_selectedId;
};
