#include "ui/account/AuthFormViewModel.h"

#include "app/AppState.h"

AuthFormViewModel::AuthFormViewModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{ }

AuthFormViewModel::~AuthFormViewModel() = default;

void AuthFormViewModel::setSheet(QObject *sheet)
{
    if (m_sheet == sheet)
        return;
    m_sheet = sheet;
    emit sheetChanged();
}

void AuthFormViewModel::setEmail(const QString &email)
{
    if (m_email == email)
        return;
    m_email = email;
    emit emailChanged();
}

void AuthFormViewModel::setErrorMessage(const std::optional<QString> &message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void AuthFormViewModel::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    emit isLoadingChanged();
}

void AuthFormViewModel::finishTask(AuthFormViewModel *page, QObject *sheet, AppState &appState)
{
    if (page)
        page->setLoading(false);
    if (appState.isAuthenticated() && sheet)
        sheet->setProperty("showingAuth", false);
}

void AuthFormViewModel::showPage(bool login)
{
    if (m_sheet)
        m_sheet->setProperty("showLogin", login);
}

void AuthFormViewModel::signInWithGoogle()
{
    setLoading(true);
    // Each press is a task of its own; the first to end clears the flag.
    const QPointer<AuthFormViewModel> page(this);
    const QPointer<QObject> sheet(m_sheet);
    AppState &state = m_appState;
    state.signInWithGoogle().then(&state, [page, sheet, &state](const Nothing &) {
        // The new session reaches AppState as an auth event already queued
        // when the call answers: look at the sign-in once it is handled.
        QMetaObject::invokeMethod(
            &state, [page, sheet, &state] { finishTask(page, sheet, state); }, Qt::QueuedConnection);
    });
}
