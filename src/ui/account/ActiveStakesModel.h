#pragma once

#include "model/Stake.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppState;
class StakeDesk;

// The authorised stakes as the active-stakes card lists them, each with its
// badge and lock. Rows follow AppState's stakes and session lists; the
// per-second tick only changes the rows whose badge moved (a scheduled
// session reaching its start locks its stake).
class ActiveStakesModel final : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the commitment view-model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role
    {
        StakeIdRole = Qt::UserRole + 1,
        AmountTextRole, // "$5.50"
        BadgeRole, // "ASSIGNED", "LINKED" or "Authorized"
        IsTrialRole,
        LockedRole, // a running session holds it: no Edit, Remove disabled
        DateTextRole, // the day it was placed
        EditingRole,
        BusyRole, // its edit or removal is under way
        SaveEnabledRole, // not busy
        RemoveEnabledRole, // neither locked nor busy
    };

    ActiveStakesModel(AppState &state, StakeDesk &operations, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    // The stake of that id as listed, or nothing.
    std::optional<Stake> stake(const QString &stakeId) const;
    // Whether a session running now holds it; whether any session does.
    bool isStakeLinked(const QString &stakeId) const;
    bool isStakeAssigned(const QString &stakeId) const;
    // "ASSIGNED" when linked, else "LINKED" when assigned, else "Authorized".
    QString badge(const QString &stakeId) const;

    void setEditingStakeId(const std::optional<QString> &stakeId);

signals:
    void countChanged();

private:
    struct Row
    {
        Stake stake;
        bool linked = false;
        bool assigned = false;
        bool busy = false;
        bool operator==(const Row &) const = default;
    };

    Row rowFor(const Stake &stake) const;
    void refresh();
    void refreshRow(const QString &stakeId);
    int indexOf(const QString &stakeId) const;

    AppState &m_state;
    StakeDesk &m_operations;
    QList<Row> m_rows;
    std::optional<QString> m_editingStakeId;
};
