#pragma once

#include "model/Weekday.h"
#include "ui/main/SessionForm.h"

#include <QList>

#include "ui/main/DateTimeField.h"

// The repeating session form: a name, weekdays, a start and an end time of
// day, blocklists and an optional stake. A name (blanks count) and one day
// are all it needs; any two times are taken, over midnight included.
class RepeatingSessionForm final : public SessionForm
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    // Raw texts of the chosen weekdays ("monday" ...), in the order chosen.
    Q_PROPERTY(QStringList selectedDays READ selectedDayTexts WRITE setSelectedDayTexts NOTIFY selectedDaysChanged)
    Q_PROPERTY(DateTimeField *startTime READ startTime CONSTANT)
    Q_PROPERTY(DateTimeField *endTime READ endTime CONSTANT)
    Q_PROPERTY(bool canSchedule READ canSchedule NOTIFY canScheduleChanged)

public:
    explicit RepeatingSessionForm(QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QList<Weekday> selectedDays() const { return m_selectedDays; }
    QStringList selectedDayTexts() const;
    void setSelectedDayTexts(const QStringList &days);
    DateTimeField *startTime() const { return m_startTime; }
    DateTimeField *endTime() const { return m_endTime; }
    bool canSchedule() const { return !m_name.isEmpty() && !m_selectedDays.isEmpty(); }

    // "%02d:%02d" of a picked time's hour and minute; seconds dropped.
    static QString timeOfDayText(const QDateTime &time);

    Q_INVOKABLE bool schedule();

signals:
    void nameChanged();
    void selectedDaysChanged();
    void canScheduleChanged();

private:
    QString m_name;
    QList<Weekday> m_selectedDays;
    DateTimeField *m_startTime;
    DateTimeField *m_endTime;
};
