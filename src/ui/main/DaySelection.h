#pragma once

#include "model/Weekday.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The day picker's state: the weekdays chosen for a repeating session, shown
// Sunday first as "Sun" … "Sat".
class DaySelection : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by a session screen's view-model")
    Q_DISABLE_COPY_MOVE(DaySelection)

    Q_PROPERTY(QStringList labels READ labels CONSTANT)
    // One flag per label.
    Q_PROPERTY(QList<bool> selectedFlags READ selectedFlags NOTIFY selectionChanged)

public:
    explicit DaySelection(QObject *parent = nullptr);

    QStringList labels() const;
    QList<bool> selectedFlags() const;
    // In weekday order.
    QList<Weekday> selected() const;

    Q_INVOKABLE void toggle(int index);

signals:
    void selectionChanged();

private:
    QList<bool> m_flags;
};
