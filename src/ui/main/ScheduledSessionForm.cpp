/*
 * Backs the scheduled-session form: two date-time pickers kept in order, a summary line that
 * follows the clock, and schedule(). schedule() hands a ScheduledSession and a "scheduled" history
 * record to the shared start sequence. Moving the start pushes the end's minimum, and the end
 * itself when needed. Each clock tick moves the start's minimum up to now.
 */
#include "ui/main/ScheduledSessionForm.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "model/ScheduledSession.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/DateTimeField.h"
#include "ui/main/SessionTexts.h"

ScheduledSessionForm::ScheduledSessionForm(QObject *parent)
    : ScheduledSessionForm(UiContext::app().appState(), parent)
{ }

ScheduledSessionForm::ScheduledSessionForm(AppState &appState, QObject *parent)
    : SessionForm(appState, parent)
    , m_startDate(new DateTimeField(Clock::now(), true, this))
    , m_endDate(new DateTimeField(Clock::now().addSecs(3600), true, this))
{
    m_startDate->setMinimum(Clock::now());
    // The end may not be picked before the start.
    m_endDate->setMinimum(m_startDate->value());
    connect(m_startDate, &DateTimeField::valueChanged, this, &ScheduledSessionForm::startDateChanged);
    connect(m_endDate, &DateTimeField::valueChanged, this, [this] {
        emit datesChanged();
        emit summaryChanged();
    });
    // Each tick refreshes the start's earliest allowed time and the minutes-until-start in the
    // summary.
    connect(&state(), &AppState::nowChanged, this, &ScheduledSessionForm::clockMoved);
}

void ScheduledSessionForm::startDateChanged()
{
    const QDateTime start = m_startDate->value();
    m_endDate->setMinimum(start);
    // Keeps the end strictly after the start: a start of 14:00 against an end of 13:30 moves the
    // end to 15:00.
    if (start >= m_endDate->value())
        m_endDate->setValue(start.addSecs(3600));
    // Sent even when the end did not move, because canSchedule and summary also depend on the
    // start.
    emit datesChanged();
    emit summaryChanged();
}

void ScheduledSessionForm::clockMoved()
{
    m_startDate->setMinimum(Clock::now());
    emit summaryChanged();
}

bool ScheduledSessionForm::canSchedule() const
{
    return m_endDate->value() > m_startDate->value();
}

QString ScheduledSessionForm::summary() const
{
    if (!canSchedule())
        return QStringLiteral("End time must be after start time.");
    // Floored at zero, so a start that now lies in the past reads "0m".
    const qint64 untilStart
        = qMax<qint64>(0, SessionTexts::wholeSecondsBetween(Clock::now(), m_startDate->value()) / 60);
    const qint64 length = SessionTexts::wholeSecondsBetween(m_startDate->value(), m_endDate->value());
    // For example, a length of 5400 seconds reads "1h 30m".
    return QString::asprintf("This session will start in %lldm and last for %lldh %lldm.", untilStart,
        length / 3600, (length % 3600) / 60);
}

bool ScheduledSessionForm::schedule()
{
    if (!canSchedule())
        return false;
    const QStringList blocklists = selectedBlocklists();
    const QDateTime start = m_startDate->value();
    const QDateTime end = m_endDate->value();
    // Whole minutes, truncated: a length of 90 minutes 59 seconds records 90.
    const qint64 minutes = SessionTexts::wholeSecondsBetween(start, end) / 60;
    // The dates are not reset after a start. Only the stake selection is cleared, inside
    // startSession.
    const auto started = startSession<ScheduledSession>(
        NewHistoryRecord {QStringLiteral("scheduled"), minutes, blocklists}, [&] {
            ScheduledSession session;
            session.blocklists = blocklists;
            session.startTime = start;
            session.endTime = end;
            session.createdAt = Clock::now();
            return session;
        });
    return started.has_value();
}
