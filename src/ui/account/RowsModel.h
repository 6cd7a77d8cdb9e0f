#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QVariantMap>

// A list model over rows of named values, replaced as a whole list and
// published as row changes, never as a reset: the rows at the head and tail
// whose keys stay are kept (each reports dataChanged when one of its values
// changed), and only the rows between them are removed and inserted. So a
// list recomputed on every tick moves nothing in the view unless it changed.
class RowsModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // roleNames: the values of a row, as QML reads them (model.<name>);
    // keyRole: the one of them that says which row is which.
    RowsModel(QByteArrayList roleNames, QByteArray keyRole, QObject *parent = nullptr);

    void setRows(const QList<QVariantMap> &rows);
    const QList<QVariantMap> &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    // One row's values (for tests and simple views).
    Q_INVOKABLE QVariantMap get(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    bool sameKey(const QVariantMap &a, const QVariantMap &b) const;

    const QByteArrayList m_roleNames;
    const QString m_keyRole;
    QList<QVariantMap> m_rows;
};
