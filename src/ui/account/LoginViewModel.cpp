/*
 * Sign-in page logic: keeps the password, while the e-mail, loading flag and error banner come
 * from AuthFormViewModel. login checks that both fields are non-empty, then calls
 * AppState::signIn. On success it hands the page, the sheet and the state to finishTask; on
 * failure it shows the backend's own description.
 */
#include "ui/account/LoginViewModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

const QString LoginViewModel::kEmptyFieldsMessage = QStringLiteral("Please enter your email and password.");

LoginViewModel::LoginViewModel(QObject *parent)
    : LoginViewModel(UiContext::app().appState(), parent)
{ }

LoginViewModel::LoginViewModel(AppState &appState, QObject *parent)
    : AuthFormViewModel(appState, parent)
{ }

void LoginViewModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    emit passwordChanged();
}

void LoginViewModel::login()
{
    if (email().isEmpty() || m_password.isEmpty()) {
        setErrorMessage(kEmptyFieldsMessage);
        return;
    }
    // Clears an earlier banner before the request starts.
    setErrorMessage(std::nullopt);
    setLoading(true);
    // The page may be gone when the answer comes; the sheet may still close.
    const QPointer<LoginViewModel> page(this);
    const QPointer<QObject> sheet(this->sheet());
    AppState &state = appState();
    state.signIn(email(), m_password)
        .then(&state, [page, sheet, &state](const Result<Nothing, BackendError> &result) {
            if (result) {
                finishTask(page, sheet, state);
                return;
            }
            // Only the failure path touches the page, and only if it still exists; success leaves
            // loading set here and passes everything to finishTask.
            if (page) {
                page->setLoading(false);
                page->setErrorMessage(result.error().description());
            }
        });
}

void LoginViewModel::showSignUp()
{
    // false selects the sign-up page; SignupViewModel::showSignIn passes true.
    showPage(false);
}
