/*
 * Presents one page of HistoryEntry values to QML through named roles, replaced only as a whole by
 * setEntries. Each role is computed from the entry on every read, with dates and times shown in
 * the current locale and local time zone.
 */
#include "ui/account/HistoryListModel.h"

#include "model/Money.h"

#include <QLocale>

void HistoryListModel::setEntries(const QList<HistoryEntry> &entries)
{
    // A full reset, not row changes, so attached views rebuild all their delegates.
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const HistoryEntry &entry = m_entries[index.row()];
    switch (role) {
    case EntryIdRole:
        return entry.id;
    case TitleRole:
        return entry.title();
    case SignRole:
        return entry.amountSign();
    case StatusColorRole:
        return entry.statusColor();
    case AmountTextRole:
        // A zero or negative amount gives empty text, so a row without a stake shows no amount.
        return entry.amountCents >= 1 ? Money::dollars(entry.amountCents) : QString();
    case IsTrialRole:
        return entry.isTrial;
    case DateTextRole:
        return QLocale().toString(entry.date.toLocalTime().date(), QLocale::ShortFormat);
    case TimeTextRole:
        return QLocale().toString(entry.date.toLocalTime().time(), QLocale::ShortFormat);
    case IsLastRole:
        // Compares ids, not row numbers, so it is true for whichever row shares its id with the
        // page's last entry.
        return entry.id == m_entries.last().id;
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {{EntryIdRole, "entryId"}, {TitleRole, "title"}, {SignRole, "sign"},
        {StatusColorRole, "statusColor"}, {AmountTextRole, "amountText"}, {IsTrialRole, "isTrial"},
        {DateTextRole, "dateText"}, {TimeTextRole, "timeText"}, {IsLastRole, "isLast"}};
}
