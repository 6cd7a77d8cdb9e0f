#pragma once

#include "ui/main/SessionForm.h"

#include "ui/main/DateTimeField.h"

// The scheduled session form: a start from now on, an end after the start,
// blocklists and an optional stake. Its summary line follows the clock.
class ScheduledSessionForm : public SessionForm
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(DateTimeField *startDate READ startDate CONSTANT)
    Q_PROPERTY(DateTimeField *endDate READ endDate CONSTANT)
    Q_PROPERTY(bool canSchedule READ canSchedule NOTIFY datesChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    // The summary is the error line ("End time must be after start time.").
    Q_PROPERTY(bool summaryIsError READ summaryIsError NOTIFY datesChanged)

public:
    // Over the program's AppState (UiContext), as the screen makes it.
    explicit ScheduledSessionForm(QObject *parent = nullptr);
    explicit ScheduledSessionForm(AppState &appState, QObject *parent = nullptr);

    DateTimeField *startDate() const { return m_startDate; }
    DateTimeField *endDate() const { return m_endDate; }
    bool canSchedule() const;
    QString summary() const;
    bool summaryIsError() const { return !canSchedule(); }

    Q_INVOKABLE bool schedule();

signals:
    void datesChanged();
    void summaryChanged();

private:
    // A start moved to the end or past it takes the end along, an hour later.
    void startDateChanged();
    // "Now" as the start picker's earliest time, read at every tick.
    void clockMoved();

    DateTimeField *m_startDate;
    DateTimeField *m_endDate;
};
