/*
 * Builds every form's shared parts over one AppState: the start sequence plus the blocklist and
 * stake pickers, with the pickers as QObject children of the form.
 */
#include "ui/main/SessionForm.h"

#include "app/AppState.h"

SessionForm::SessionForm(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_state(appState)
    , m_starter(m_state)
    , m_blocklists(new BlocklistSelection(m_state, this))
    , m_stakes(new StakeSelection(m_state, this))
{ }

SessionForm::~SessionForm() = default;
