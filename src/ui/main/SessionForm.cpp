#include "ui/main/SessionForm.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

SessionForm::SessionForm(QObject *parent)
    : QObject(parent)
    , m_state(UiContext::app().appState())
    , m_starter(m_state)
{
    // The offered stakes change when a stake is placed, used by a session,
    // resolved or removed; a chosen stake no longer offered is let go.
    const auto lapse = [this] { dropLapsedStake(); };
    connect(&m_state, &AppState::activeStakesChanged, this, lapse);
    connect(&m_state, &AppState::activeSessionsChanged, this, lapse);
    connect(&m_state, &AppState::scheduledSessionsChanged, this, lapse);
    connect(&m_state, &AppState::repeatingSessionsChanged, this, lapse);
    connect(&m_state, &AppState::pomodoroSessionsChanged, this, lapse);
}

SessionForm::~SessionForm() = default;

void SessionForm::setSelectedBlocklists(const QStringList &names)
{
    QStringList unique;
    for (const QString &name : names) {
        if (!unique.contains(name))
            unique.append(name);
    }
    if (m_selectedBlocklists == unique)
        return;
    m_selectedBlocklists = unique;
    emit selectedBlocklistsChanged();
}

void SessionForm::setSelectedStakeId(const QString &id)
{
    if (m_selectedStakeId == id)
        return;
    m_selectedStakeId = id;
    emit selectedStakeIdChanged();
}

void SessionForm::dropLapsedStake()
{
    if (m_selectedStakeId.isEmpty())
        return;
    for (const Stake &stake : m_state.availableStakes()) {
        if (stake.id == m_selectedStakeId)
            return;
    }
    setSelectedStakeId(QString());
}
