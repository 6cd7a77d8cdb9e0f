/*
 * Holds rows of a key plus values kept in role order, where each role is Qt::UserRole plus its
 * position in the name list. setRows() compares the stored rows with the wanted list in three
 * passes: it removes keys that are no longer wanted, walks forward keeping, moving or inserting
 * each wanted key at its index, then trims the tail. data(), get() and rowCount() read the stored
 * rows directly.
 */
#include "KeyedRowsModel.h"

#include <QSet>

KeyedRowsModel::KeyedRowsModel(const QList<QByteArray> &roleNames, QObject *parent)
    : QAbstractListModel(parent)
    , m_roleNames(roleNames)
{ }

qsizetype KeyedRowsModel::indexOfKey(const QString &key, qsizetype from) const
{
    for (qsizetype i = from; i < m_rows.size(); ++i)
        if (m_rows.at(i).key == key)
            return i;
    return -1;
}

void KeyedRowsModel::setRows(const QList<Row> &rows)
{
    const int before = count();
    QSet<QString> wanted;
    for (const Row &row : rows)
        wanted.insert(row.key);

    // Rows that left, from the back so the indexes stay valid.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        // Rows whose key is still wanted are kept here even when their values changed.
        if (wanted.contains(m_rows.at(i).key))
            continue;
        beginRemoveRows({}, int(i), int(i));
        m_rows.removeAt(i);
        endRemoveRows();
    }

    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        // After the removal pass every stored key is wanted, so a row already in place only has
        // its values checked. dataChanged is sent just for rows whose values differ.
        if (i < m_rows.size() && m_rows.at(i).key == row.key) {
            if (m_rows.at(i).values != row.values) {
                m_rows[i].values = row.values;
                emit dataChanged(index(int(i)), index(int(i)));
            }
            continue;
        }
        // The search starts after i, as rows before i are already placed. With stored [A, B, C]
        // and wanted [C, A, B], C is moved from 2 to 0, and A and B then match in place.
        const qsizetype at = indexOfKey(row.key, i + 1);
        if (at >= 0) {
            beginMoveRows({}, int(at), int(at), {}, int(i));
            m_rows.move(at, i);
            endMoveRows();
            if (m_rows.at(i).values != row.values) {
                m_rows[i].values = row.values;
                emit dataChanged(index(int(i)), index(int(i)));
            }
        } else {
            // A new key goes in at i and pushes the later rows down.
            beginInsertRows({}, int(i), int(i));
            m_rows.insert(i, row);
            endInsertRows();
        }
    }
    // Left over only when keys repeat.
    if (m_rows.size() > rows.size()) {
        // With stored [A, A] and wanted [A], the first pass keeps both, so the second is dropped
        // here.
        beginRemoveRows({}, int(rows.size()), int(m_rows.size() - 1));
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    if (count() != before)
        emit countChanged();
}

QVariant KeyedRowsModel::get(int row, const QString &role) const
{
    const qsizetype column = m_roleNames.indexOf(role.toUtf8());
    if (row < 0 || row >= m_rows.size() || column < 0)
        return {};
    // A row with fewer values than roles gives an empty QVariant for the missing ones.
    return m_rows.at(row).values.value(column);
}

int KeyedRowsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant KeyedRowsModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // A role below Qt::UserRole maps to a negative column and gives an empty value.
    return m_rows.at(index.row()).values.value(role - Qt::UserRole);
}

QHash<int, QByteArray> KeyedRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < m_roleNames.size(); ++i)
        names.insert(Qt::UserRole + int(i), m_roleNames.at(i));
    return names;
}
