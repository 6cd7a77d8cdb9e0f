#include "ui/main/RepeatingSessionForm.h"

#include "model/RepeatingSession.h"
#include "platform/Clock.h"
#include "ui/main/DateTimeField.h"

RepeatingSessionForm::RepeatingSessionForm(QObject *parent)
    : SessionForm(parent)
    , m_startTime(new DateTimeField(Clock::now(), false, this))
    , m_endTime(new DateTimeField(Clock::now().addSecs(3600), false, this))
{ }

void RepeatingSessionForm::setName(const QString &name)
{
    if (m_name == name)
        return;
    const bool could = canSchedule();
    m_name = name;
    emit nameChanged();
    if (canSchedule() != could)
        emit canScheduleChanged();
}

QStringList RepeatingSessionForm::selectedDayTexts() const
{
    QStringList texts;
    for (Weekday day : m_selectedDays)
        texts.append(day.rawValue());
    return texts;
}

void RepeatingSessionForm::setSelectedDayTexts(const QStringList &days)
{
    QList<Weekday> selected;
    for (const QString &text : days) {
        const std::optional<Weekday> day = Weekday::fromRawValue(text);
        if (day && !selected.contains(*day))
            selected.append(*day);
    }
    if (selected == m_selectedDays)
        return;
    const bool could = canSchedule();
    m_selectedDays = selected;
    emit selectedDaysChanged();
    if (canSchedule() != could)
        emit canScheduleChanged();
}

QString RepeatingSessionForm::timeOfDayText(const QDateTime &time)
{
    const QTime local = time.toLocalTime().time();
    return QString::asprintf("%02d:%02d", local.hour(), local.minute());
}

bool RepeatingSessionForm::schedule()
{
    if (!canSchedule())
        return false;
    const auto started = startSession<RepeatingSession>(std::nullopt, [this] {
        RepeatingSession session;
        session.name = m_name;
        session.blocklists = selectedBlocklists();
        session.startTime = timeOfDayText(m_startTime->value());
        session.endTime = timeOfDayText(m_endTime->value());
        session.days = m_selectedDays;
        session.createdAt = Clock::now();
        return session;
    });
    if (!started)
        return false;
    setName(QString());
    setSelectedDayTexts({});
    return true;
}
