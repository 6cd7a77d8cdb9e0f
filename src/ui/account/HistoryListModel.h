#pragma once

#include "app/HistoryEntry.h"

#include <QAbstractListModel>
#include <QList>

// One page of the commitment history. Replaced as a whole when a page is
// loaded (the screen appearing or a page button), never on a tick.
class HistoryListModel final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        EntryIdRole = Qt::UserRole + 1,
        TitleRole,
        SignRole, // "+", "-" or "~"
        StatusColorRole, // palette name: "success", "danger", "gray500"
        AmountTextRole, // "$5.00", empty without a stake
        IsTrialRole,
        DateTextRole,
        TimeTextRole,
        IsLastRole, // the page's last row: no divider under it
    };

    using QAbstractListModel::QAbstractListModel;

    void setEntries(const QList<HistoryEntry> &entries);
    const QList<HistoryEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<HistoryEntry> m_entries;
};
