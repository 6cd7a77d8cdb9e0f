#pragma once

#include "ui/main/SessionForm.h"

#include "ui/main/NumberField.h"

// The pomodoro form: work and break lengths, cycles, blocklists, an optional
// stake and penalty-free breaks (offered while a stake is chosen, taken as
// it stands either way). Lengths and cycles below one, more cycles than a
// card can show, or minutes too many to hold cannot be started.
class PomodoroForm : public SessionForm
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(NumberField *workMinutes READ workMinutes CONSTANT)
    Q_PROPERTY(NumberField *breakMinutes READ breakMinutes CONSTANT)
    Q_PROPERTY(NumberField *cycles READ cycles CONSTANT)
    Q_PROPERTY(bool penaltyFreeBreaks READ penaltyFreeBreaks WRITE setPenaltyFreeBreaks NOTIFY
            penaltyFreeBreaksChanged)
    Q_PROPERTY(bool showsPenaltyFreeBreaks READ showsPenaltyFreeBreaks NOTIFY showsPenaltyFreeBreaksChanged)
    Q_PROPERTY(bool canStart READ canStart NOTIFY canStartChanged)

public:
    // The most cycles one session may have: each is drawn as a dot on its card.
    static constexpr qint64 kMaxCycles = 100;

    // Over the program's AppState (UiContext), as the screen makes it.
    explicit PomodoroForm(QObject *parent = nullptr);
    explicit PomodoroForm(AppState &appState, QObject *parent = nullptr);

    NumberField *workMinutes() const { return m_workMinutes; }
    NumberField *breakMinutes() const { return m_breakMinutes; }
    NumberField *cycles() const { return m_cycles; }
    bool penaltyFreeBreaks() const { return m_penaltyFreeBreaks; }
    void setPenaltyFreeBreaks(bool on);
    bool showsPenaltyFreeBreaks() const { return !selectedStakeId().isEmpty(); }
    bool canStart() const;

    Q_INVOKABLE bool start();

signals:
    void penaltyFreeBreaksChanged();
    void canStartChanged();
    void showsPenaltyFreeBreaksChanged();

private:
    NumberField *m_workMinutes;
    NumberField *m_breakMinutes;
    NumberField *m_cycles;
    bool m_penaltyFreeBreaks = false;
};
