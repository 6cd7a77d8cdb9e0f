#include "ui/main/SessionForm.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

SessionForm::SessionForm(QObject *parent)
    : QObject(parent)
    , m_state(UiContext::app().appState())
    , m_starter(m_state)
    , m_blocklists(new BlocklistSelection(m_state, this))
    , m_stakes(new StakeSelection(m_state, this))
{ }

SessionForm::~SessionForm() = default;
