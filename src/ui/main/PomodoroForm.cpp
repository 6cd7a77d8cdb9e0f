/*
 * Keeps a pomodoro's settings in three NumberFields and a flag, checks them in canStart, and on
 * start builds a PomodoroSession in its first work phase through SessionForm's startSession,
 * together with a history record. A change to any field value re-notifies canStart, and a change
 * to the stake selection re-notifies showsPenaltyFreeBreaks.
 */
#include "ui/main/PomodoroForm.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "model/PomodoroSession.h"
#include "model/SessionTime.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/NumberField.h"
#include "ui/main/SessionTexts.h"

PomodoroForm::PomodoroForm(QObject *parent)
    : PomodoroForm(UiContext::app().appState(), parent)
{ }

PomodoroForm::PomodoroForm(AppState &appState, QObject *parent)
    : SessionForm(appState, parent)
    , m_workMinutes(new NumberField(25, 1, 120, 5, this))
    , m_breakMinutes(new NumberField(5, 1, 60, 1, this))
    , m_cycles(new NumberField(4, 1, 20, 1, this))
{
    // canStart is computed, so every field's value change has to re-emit canStartChanged.
    for (NumberField *field : {m_workMinutes, m_breakMinutes, m_cycles})
        connect(field, &NumberField::valueChanged, this, &PomodoroForm::canStartChanged);
    // showsPenaltyFreeBreaks depends on the selected stake.
    connect(stakes(), &StakeSelection::selectionChanged, this, &PomodoroForm::showsPenaltyFreeBreaksChanged);
}

void PomodoroForm::setPenaltyFreeBreaks(bool on)
{
    if (m_penaltyFreeBreaks == on)
        return;
    m_penaltyFreeBreaks = on;
    emit penaltyFreeBreaksChanged();
}

bool PomodoroForm::canStart() const
{
    const qint64 cycles = m_cycles->value();
    // Cycles are held to 1 to kMaxCycles here, whatever the field's 1 to 20 stepper range; the
    // last call is given the cycle count for the same work-times-cycles total that start records.
    return SessionTexts::minutes(m_workMinutes->value(), 1)
        && SessionTexts::minutes(m_breakMinutes->value(), 1) && cycles >= 1 && cycles <= kMaxCycles
        && SessionTexts::minutes(m_workMinutes->value(), cycles);
}

bool PomodoroForm::start()
{
    if (!canStart())
        return false;
    // The values are copied first, so the history record and the lambda's session use the same
    // figures.
    const QStringList blocklists = selectedBlocklists();
    const qint64 work = m_workMinutes->value();
    const qint64 pause = m_breakMinutes->value();
    const qint64 cycles = m_cycles->value();
    const bool penaltyFree = m_penaltyFreeBreaks;
    const auto started = startSession<PomodoroSession>(
        NewHistoryRecord {QStringLiteral("pomodoro"), work * cycles, blocklists}, [&] {
            const QDateTime now = Clock::now();
            PomodoroSession session;
            session.blocklists = blocklists;
            session.workTimeMinutes = work;
            session.breakTimeMinutes = pause;
            session.totalCycles = cycles;
            session.currentCycle = 1;
            session.isWorkPhase = true;
            session.startTime = now;
            session.currentPhaseStartTime = now;
            // The first phase is work in cycle 1, ending work minutes after the same now that
            // starts the session.
            session.currentPhaseEndTime = SessionTime::addMinutes(now, work);
            session.penaltyFreeBreaks = penaltyFree;
            session.isActive = true;
            return session;
        });
    return started.has_value();
}
