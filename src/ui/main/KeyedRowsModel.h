#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// A list model of rows that each carry a key (a session's id) and a fixed set
// of named values. setRows() brings the model to a new list by inserting,
// removing and moving rows and announcing changed values only: a view keeps
// its delegates across the per-second refresh instead of building them anew.
class KeyedRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the view-models")
    Q_DISABLE_COPY_MOVE(KeyedRowsModel)

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    struct Row
    {
        QString key;
        // In the order of the role names.
        QList<QVariant> values;
    };

    KeyedRowsModel(const QList<QByteArray> &roleNames, QObject *parent = nullptr);

    int count() const { return int(m_rows.size()); }
    const QList<Row> &rows() const { return m_rows; }
    void setRows(const QList<Row> &rows);
    // The value of a role by name (tests and QML).
    Q_INVOKABLE QVariant get(int row, const QString &role) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    qsizetype indexOfKey(const QString &key, qsizetype from) const;

    QList<QByteArray> m_roleNames;
    QList<Row> m_rows;
};
