/*
 * A generic list model over QVariantMap rows: the constructor's role names map in order to
 * Qt::UserRole + 1 onward, and each value is read from the row map by that name. setRows compares
 * old and new rows by the key value, keeps the matching head and tail, removes and inserts only
 * the middle, then emits dataChanged for every row whose values differ.
 */
#include "ui/account/RowsModel.h"

#include <algorithm>

RowsModel::RowsModel(QByteArrayList roleNames, QByteArray keyRole, QObject *parent)
    : QAbstractListModel(parent)
    , m_roleNames(std::move(roleNames))
    , m_keyRole(QString::fromLatin1(keyRole))
{ }

bool RowsModel::sameKey(const QVariantMap &a, const QVariantMap &b) const
{
    // Two rows that both lack the key compare as the same key, since both give an invalid
    // QVariant.
    return a.value(m_keyRole) == b.value(m_keyRole);
}

void RowsModel::setRows(const QList<QVariantMap> &rows)
{
    const qsizetype oldCount = m_rows.size();
    const qsizetype newCount = rows.size();
    const qsizetype shorter = std::min(oldCount, newCount);
    qsizetype head = 0;
    while (head < shorter && sameKey(m_rows.at(head), rows.at(head)))
        ++head;
    qsizetype tail = 0;
    // The tail is capped at shorter - head so it never overlaps the head. Old keys [a,b,c,d] and
    // new [a,x,d]: head is 1 and tail is 1, so old rows 1..2 (b,c) are removed and new row 1 (x)
    // is inserted.
    while (tail < shorter - head && sameKey(m_rows.at(oldCount - 1 - tail), rows.at(newCount - 1 - tail)))
        ++tail;

    // Old rows [head, oldCount - tail) go, new rows [head, newCount - tail) come.
    if (oldCount - tail > head) {
        beginRemoveRows(QModelIndex(), int(head), int(oldCount - tail - 1));
        m_rows.remove(head, oldCount - tail - head);
        endRemoveRows();
    }
    if (newCount - tail > head) {
        beginInsertRows(QModelIndex(), int(head), int(newCount - tail - 1));
        // Placeholder maps are inserted and then filled, all inside the begin/end insert pair.
        m_rows.insert(head, newCount - tail - head, QVariantMap());
        for (qsizetype i = head; i < newCount - tail; ++i)
            m_rows[i] = rows.at(i);
        endInsertRows();
    }
    // After removal and insertion m_rows has newCount rows whose keys line up. This pass copies
    // only the kept rows whose other values changed; freshly inserted rows are already equal and
    // are skipped.
    for (qsizetype i = 0; i < newCount; ++i) {
        if (m_rows.at(i) == rows.at(i))
            continue;
        m_rows[i] = rows.at(i);
        const QModelIndex changed = index(int(i));
        emit dataChanged(changed, changed);
    }
    // Same-length lists, even with rows swapped in, leave count unchanged and emit nothing.
    if (oldCount != newCount)
        emit countChanged();
}

QVariantMap RowsModel::get(int row) const
{
    // An out-of-range row gives an empty map.
    return m_rows.value(row);
}

int RowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant RowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // Maps the role back to an index into m_roleNames; roles outside that range give an invalid
    // value.
    const int name = role - Qt::UserRole - 1;
    if (name < 0 || name >= m_roleNames.size())
        return {};
    return m_rows.at(index.row()).value(QString::fromLatin1(m_roleNames.at(name)));
}

QHash<int, QByteArray> RowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roleNames.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roleNames.at(i));
    return names;
}
