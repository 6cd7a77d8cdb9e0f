/*
 * Backs the repeating-session form: a name, a weekday selection and two time-of-day pickers. It
 * tells QML when canSchedule flips. schedule() builds a RepeatingSession from these fields and
 * passes it to the shared start sequence. After a start, the name is cleared and the days are
 * unselected for the next entry.
 */
#include "ui/main/RepeatingSessionForm.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "model/RepeatingSession.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/DateTimeField.h"

RepeatingSessionForm::RepeatingSessionForm(QObject *parent)
    : RepeatingSessionForm(UiContext::app().appState(), parent)
{ }

RepeatingSessionForm::RepeatingSessionForm(AppState &appState, QObject *parent)
    : SessionForm(appState, parent)
    , m_days(new DaySelection(this))
    , m_startTime(new DateTimeField(Clock::now(), false, this))
    , m_endTime(new DateTimeField(Clock::now().addSecs(3600), false, this))
{
    // Day toggles are the second input to canSchedule, after the name, so they need the same
    // check.
    connect(m_days, &DaySelection::selectionChanged, this, &RepeatingSessionForm::readinessMayHaveChanged);
}

void RepeatingSessionForm::readinessMayHaveChanged()
{
    // Compared with the last value sent, so canScheduleChanged fires only on a real flip and not
    // on every keystroke.
    if (canSchedule() == m_couldSchedule)
        return;
    m_couldSchedule = canSchedule();
    emit canScheduleChanged();
}

void RepeatingSessionForm::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    emit nameChanged();
    readinessMayHaveChanged();
}

QString RepeatingSessionForm::timeOfDayText(const QDateTime &time)
{
    const QTime local = time.toLocalTime().time();
    // For example, 9:05:40 local time gives "09:05".
    return QString::asprintf("%02d:%02d", local.hour(), local.minute());
}

bool RepeatingSessionForm::schedule()
{
    if (!canSchedule())
        return false;
    // No history record goes along for a repeating session. The session is built inside the lambda
    // from whatever the fields hold at that moment.
    const auto started = startSession<RepeatingSession>(std::nullopt, [this] {
        RepeatingSession session;
        session.name = m_name;
        session.blocklists = selectedBlocklists();
        session.startTime = timeOfDayText(m_startTime->value());
        session.endTime = timeOfDayText(m_endTime->value());
        session.days = m_days->selected();
        session.createdAt = Clock::now();
        return session;
    });
    if (!started)
        return false;
    // On success the form resets. Emptying the name and toggling off each chosen day drives
    // canSchedule back to false.
    setName(QString());
    const QList<bool> chosen = m_days->selectedFlags();
    for (int day = 0; day < chosen.size(); ++day) {
        if (chosen.at(day))
            m_days->toggle(day);
    }
    return true;
}
