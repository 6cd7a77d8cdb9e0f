/*
 * Holds a local date and time and an optional minimum. Every user action (step, pick, typed text)
 * builds the date and time of day wanted and passes it to edit(), which places it in local time,
 * raises it to the minimum and stores it through setValue(). Both setters emit only on a real
 * change, and the minimum's signal follows its day, not its exact moment.
 */
#include "ui/main/DateTimeField.h"

#include "model/SessionTime.h"

#include <QLocale>

DateTimeField::DateTimeField(const QDateTime &value, bool showsDate, QObject *parent)
    : QObject(parent)
    , m_value(value.toLocalTime())
    , m_showsDate(showsDate)
{ }

void DateTimeField::setValue(const QDateTime &value)
{
    const QDateTime local = value.toLocalTime();
    if (m_value == local && m_value.timeSpec() == local.timeSpec())
        return;
    m_value = local;
    emit valueChanged();
}

void DateTimeField::setMinimum(const std::optional<QDateTime> &minimum)
{
    if (m_minimum == minimum)
        return;
    // A minimum moved within one day, say from 10:00 to 11:30, changes what edits are raised to
    // but emits nothing, as the calendar's allowed days stay the same.
    const qint64 before = minimumDay();
    m_minimum = minimum;
    if (minimumDay() != before)
        emit minimumChanged();
}

QString DateTimeField::dateText() const
{
    return QLocale().toString(m_value.date(), QLocale::ShortFormat);
}

QString DateTimeField::hourText() const
{
    return QStringLiteral("%1").arg(m_value.time().hour(), 2, 10, QLatin1Char('0'));
}

QString DateTimeField::minuteText() const
{
    return QStringLiteral("%1").arg(m_value.time().minute(), 2, 10, QLatin1Char('0'));
}

void DateTimeField::edit(const QDate &date, const QTime &time)
{
    // When localMoment gives no moment for that date and time, the current value is used instead,
    // and it is still raised to the minimum.
    QDateTime next = SessionTime::localMoment(date, time).value_or(m_value);
    if (m_minimum && next < *m_minimum)
        next = m_minimum->toLocalTime();
    setValue(next);
}

void DateTimeField::stepDay(int days)
{
    // The time of day is kept. A day before the minimum's is raised to the minimum itself.
    edit(m_value.date().addDays(days), m_value.time());
}

void DateTimeField::stepHour(int hours)
{
    const QTime time = m_value.time();
    // The second +24 keeps negative steps in range: hour 1 stepped by -3 gives (-2 % 24 + 24) % 24
    // = 22, on the same date.
    const int hour = ((time.hour() + hours) % 24 + 24) % 24;
    edit(m_value.date(), QTime(hour, time.minute(), time.second(), time.msec()));
}

void DateTimeField::stepMinute(int minutes)
{
    const QTime time = m_value.time();
    // Likewise, minute 5 stepped by -10 gives 55, and the hour stays as it is.
    const int minute = ((time.minute() + minutes) % 60 + 60) % 60;
    edit(m_value.date(), QTime(time.hour(), minute, time.second(), time.msec()));
}

bool DateTimeField::allowsDay(int year, int month, int day) const
{
    // An impossible date, such as day 31 of month 1 (February), is refused. Days are compared by
    // date only, so the minimum's own day is offered.
    const QDate date(year, month + 1, day);
    return date.isValid() && (!m_minimum || date >= m_minimum->toLocalTime().date());
}

void DateTimeField::pickDate(const QDate &date)
{
    if (date.isValid())
        edit(date, m_value.time());
}

void DateTimeField::typeHour(const QString &text)
{
    bool ok = false;
    const int hour = text.trimmed().toInt(&ok);
    // Spaces around the number are trimmed first, so " 7 " sets hour 7. Any other text, or a
    // number out of range, changes nothing.
    if (!ok || hour < 0 || hour > 23)
        return;
    const QTime time = m_value.time();
    edit(m_value.date(), QTime(hour, time.minute(), time.second(), time.msec()));
}

void DateTimeField::typeMinute(const QString &text)
{
    bool ok = false;
    const int minute = text.trimmed().toInt(&ok);
    if (!ok || minute < 0 || minute > 59)
        return;
    const QTime time = m_value.time();
    edit(m_value.date(), QTime(time.hour(), minute, time.second(), time.msec()));
}
