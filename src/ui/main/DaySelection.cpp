/*
 * Keeps seven flags, one per label, Sunday first. Flag i stands for Weekday::allCases() at i, so
 * selected() lists the chosen days in that list's order.
 */
#include "DaySelection.h"

DaySelection::DaySelection(QObject *parent)
    : QObject(parent)
    , m_flags(7, false)
{ }

QStringList DaySelection::labels() const
{
    return {QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
        QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat")};
}

QList<bool> DaySelection::selectedFlags() const
{
    return m_flags;
}

QList<Weekday> DaySelection::selected() const
{
    QList<Weekday> days;
    const auto all = Weekday::allCases();
    for (qsizetype i = 0; i < m_flags.size(); ++i)
        if (m_flags.at(i))
            days.append(all.at(size_t(i)));
    return days;
}

void DaySelection::toggle(int index)
{
    // An index outside 0 to 6 is ignored and sends no signal.
    if (index < 0 || index >= m_flags.size())
        return;
    m_flags[index] = !m_flags.at(index);
    emit selectionChanged();
}
