/*
 * Keeps the stake picker's offer and its single choice in step. setOffered copies the offered
 * stakes into the chips model, one row keyed by stake id, and drops a choice whose id has left the
 * offer. toggle and clearSelection change the choice and emit selectionChanged. The AppState
 * constructor reloads the offer whenever any of six AppState signals fires, so the chips follow
 * the available stakes without the screen asking.
 */
#include "StakeSelection.h"

#include "SessionFormat.h"
#include "app/AppState.h"

#include <algorithm>

StakeSelection::StakeSelection(QObject *parent)
    : QObject(parent)
    , m_chips(new KeyedRowsModel({"stakeId", "amountText", "isTrial"}, this))
{ }

StakeSelection::StakeSelection(AppState &appState, QObject *parent)
    : StakeSelection(parent)
{
    // Loads the offer once now, because the connected signals only report later changes.
    setOffered(appState.availableStakes());
    const auto follow = [this, &appState] { setOffered(appState.availableStakes()); };
    for (auto signal : {&AppState::activeStakesChanged, &AppState::activeSessionsChanged,
             &AppState::scheduledSessionsChanged, &AppState::repeatingSessionsChanged,
             &AppState::pomodoroSessionsChanged})
        connect(&appState, signal, this, follow);
    connect(&appState, &AppState::stakeBusyChanged, this, follow);
}

void StakeSelection::setOffered(const QList<Stake> &stakes)
{
    // An unchanged offer returns early, so the chips model is not reset and the choice stays as it
    // is.
    if (stakes == m_offered)
        return;
    m_offered = stakes;
    QList<KeyedRowsModel::Row> rows;
    for (const Stake &stake : stakes)
        rows.append({stake.id, {stake.id, SessionFormat::stakeChip(stake.amountCents), stake.isTrial}});
    m_chips->setRows(rows);
    // A choice still offered survives a refresh. For example, with the offer {a, b} and b chosen,
    // a new offer {a} clears b and emits selectionChanged.
    if (m_selectedId && !isOffered(*m_selectedId))
        clearSelection();
}

bool StakeSelection::isOffered(const QString &id) const
{
    return std::any_of(
        m_offered.cbegin(), m_offered.cend(), [&id](const Stake &stake) { return stake.id == id; });
}

std::optional<Stake> StakeSelection::selectedStake() const
{
    if (!m_selectedId)
        return std::nullopt;
    // Reads the stake from the current offer, so a changed amount shows here. A chosen id that is
    // no longer offered yields nullopt.
    for (const Stake &stake : m_offered)
        if (stake.id == *m_selectedId)
            return stake;
    return std::nullopt;
}

void StakeSelection::toggle(const QString &id)
{
    // The offer is not checked: any id other than the chosen one becomes the choice.
    // selectionChanged fires in both branches.
    if (m_selectedId == id)
        m_selectedId.reset();
    else
        m_selectedId = id;
    emit selectionChanged();
}

void StakeSelection::clearSelection()
{
    // Nothing chosen means no signal.
    if (!m_selectedId)
        return;
    m_selectedId.reset();
    emit selectionChanged();
}
