#pragma once

#include "model/Weekday.h"
#include "ui/main/DaySelection.h"
#include "ui/main/SessionForm.h"

#include <QList>

#include "ui/main/DateTimeField.h"

// The repeating session form: a name, weekdays, a start and an end time of
// day, blocklists and an optional stake. A name (blanks count) and one day
// are all it needs; any two times are taken, over midnight included.
class RepeatingSessionForm : public SessionForm
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(DaySelection *days READ days CONSTANT)
    Q_PROPERTY(DateTimeField *startTime READ startTime CONSTANT)
    Q_PROPERTY(DateTimeField *endTime READ endTime CONSTANT)
    Q_PROPERTY(bool canSchedule READ canSchedule NOTIFY canScheduleChanged)

public:
    // Over the program's AppState (UiContext), as the screen makes it.
    explicit RepeatingSessionForm(QObject *parent = nullptr);
    explicit RepeatingSessionForm(AppState &appState, QObject *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    DaySelection *days() const { return m_days; }
    DateTimeField *startTime() const { return m_startTime; }
    DateTimeField *endTime() const { return m_endTime; }
    bool canSchedule() const { return !m_name.isEmpty() && !m_days->selected().isEmpty(); }

    // "%02d:%02d" of a picked time's hour and minute; seconds dropped.
    static QString timeOfDayText(const QDateTime &time);

    Q_INVOKABLE bool schedule();

signals:
    void nameChanged();
    void canScheduleChanged();

private:
    void readinessMayHaveChanged();

    QString m_name;
    DaySelection *m_days;
    bool m_couldSchedule = false;
    DateTimeField *m_startTime;
    DateTimeField *m_endTime;
};
