#include "StakeSelection.h"

#include "SessionFormat.h"
#include "app/AppState.h"

StakeSelection::StakeSelection(QObject *parent)
    : QObject(parent)
{ }

StakeSelection::StakeSelection(AppState &appState, QObject *parent)
    : QObject(parent)
{
    setOffered(appState.availableStakes());
    const auto follow = [this, &appState] { setOffered(appState.availableStakes()); };
    for (auto signal : {&AppState::activeStakesChanged, &AppState::activeSessionsChanged,
             &AppState::scheduledSessionsChanged, &AppState::repeatingSessionsChanged,
             &AppState::pomodoroSessionsChanged})
        connect(&appState, signal, this, follow);
}

void StakeSelection::setOffered(const QList<Stake> &stakes)
{
    if (stakes == m_offered)
        return;
    m_offered = stakes;
    emit offeredChanged();
    if (m_selectedId && !ids().contains(*m_selectedId))
        clearSelection();
}

QStringList StakeSelection::ids() const
{
    QStringList list;
    for (const Stake &stake : m_offered)
        list << stake.id;
    return list;
}

QStringList StakeSelection::amountTexts() const
{
    QStringList texts;
    for (const Stake &stake : m_offered)
        texts << SessionFormat::stakeChip(stake.amountCents);
    return texts;
}

QList<bool> StakeSelection::trialFlags() const
{
    QList<bool> flags;
    for (const Stake &stake : m_offered)
        flags << stake.isTrial;
    return flags;
}

std::optional<Stake> StakeSelection::selectedStake() const
{
    if (!m_selectedId)
        return std::nullopt;
    for (const Stake &stake : m_offered)
        if (stake.id == *m_selectedId)
            return stake;
    return std::nullopt;
}

void StakeSelection::toggle(const QString &id)
{
    if (m_selectedId == id)
        m_selectedId.reset();
    else
        m_selectedId = id;
    emit selectionChanged();
}

void StakeSelection::clearSelection()
{
    if (!m_selectedId)
        return;
    m_selectedId.reset();
    emit selectionChanged();
}
