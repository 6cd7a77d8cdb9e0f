/*
 * Sign-up page logic: keeps the password, its confirmation and a success message, and derives the
 * four checklist flags from the password. formChanged relays changes of the e-mail, password and
 * confirmation, so QML re-reads passwordsMatch and isFormValid. createAccount calls
 * AppState::signUp, then either finishes the task when the new account is signed in or shows the
 * check-email message.
 */
#include "ui/account/SignupViewModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

template <typename Predicate> bool anyChar(const QString &text, Predicate predicate)
{
    // Tests each UTF-16 code unit, so no character outside the ASCII ranges counts, and a
    // surrogate pair is two units that match no rule.
    return std::any_of(text.cbegin(), text.cend(), [&](QChar c) { return predicate(c.unicode()); });
}

} // namespace

const QString SignupViewModel::kCheckEmailMessage
    = QStringLiteral("Account created! Check your email to verify.");

SignupViewModel::SignupViewModel(QObject *parent)
    : SignupViewModel(UiContext::app().appState(), parent)
{ }

SignupViewModel::SignupViewModel(AppState &appState, QObject *parent)
    : AuthFormViewModel(appState, parent)
{
    // formChanged carries no state of its own; it only prompts re-reads of the two form-level
    // properties.
    connect(this, &SignupViewModel::emailChanged, this, &SignupViewModel::formChanged);
    connect(this, &SignupViewModel::passwordChanged, this, &SignupViewModel::formChanged);
    connect(this, &SignupViewModel::confirmPasswordChanged, this, &SignupViewModel::formChanged);
}

void SignupViewModel::setPassword(const QString &password)
{
    if (m_password == password)
        return;
    m_password = password;
    emit passwordChanged();
}

void SignupViewModel::setConfirmPassword(const QString &password)
{
    if (m_confirmPassword == password)
        return;
    m_confirmPassword = password;
    emit confirmPasswordChanged();
}

void SignupViewModel::setSuccessMessage(const std::optional<QString> &message)
{
    if (m_successMessage == message)
        return;
    m_successMessage = message;
    emit successMessageChanged();
}

int SignupViewModel::graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // toNextBoundary returns -1 once no boundary is left, so this counts grapheme clusters: "ab"
    // gives 2, "e" plus a combining acute accent gives 1, and an empty string gives 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool SignupViewModel::sameText(const QString &a, const QString &b)
{
    // Both sides go through NFC, so precomposed "é" and "e" plus U+0301 compare equal.
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool SignupViewModel::hasMinimumLength() const
{
    return graphemeCount(m_password) >= kMinimumLength;
}

bool SignupViewModel::hasUppercase() const
{
    return anyChar(m_password, [](char16_t c) { return c >= u'A' && c <= u'Z'; });
}

bool SignupViewModel::hasLowercase() const
{
    return anyChar(m_password, [](char16_t c) { return c >= u'a' && c <= u'z'; });
}

bool SignupViewModel::hasNumber() const
{
    return anyChar(m_password, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

bool SignupViewModel::isPasswordValid() const
{
    return hasMinimumLength() && hasUppercase() && hasLowercase() && hasNumber();
}

bool SignupViewModel::passwordsMatch() const
{
    // An empty confirmation reads as matching only for colouring; isFormValid calls sameText
    // directly, so an empty confirmation fails there once the password is valid.
    return m_confirmPassword.isEmpty() || sameText(m_password, m_confirmPassword);
}

bool SignupViewModel::isFormValid() const
{
    return !email().isEmpty() && isPasswordValid() && sameText(m_password, m_confirmPassword);
}

void SignupViewModel::createAccount()
{
    // The loading check stops a second request while one is in flight.
    if (!isFormValid() || isLoading())
        return;
    setErrorMessage(std::nullopt);
    // Both banners are cleared before the request.
    setSuccessMessage(std::nullopt);
    setLoading(true);
    // The page may be gone when the answer comes; the sheet may still close.
    const QPointer<SignupViewModel> page(this);
    const QPointer<QObject> sheet(this->sheet());
    AppState &state = appState();
    state.signUp(email(), m_password)
        .then(&state, [page, sheet, &state](const Result<bool, QString> &result) {
            if (!result) {
                if (page) {
                    page->setLoading(false);
                    page->setErrorMessage(result.error());
                }
                return;
            }
            // An account that must confirm its address first is not signed in:
            // the sheet stays and says so.
            if (result.value() && state.isAuthenticated()) {
                finishTask(page, sheet, state);
                return;
            }
            if (page) {
                page->setLoading(false);
                // Otherwise loading ends and the check-email message shows, and the fields keep
                // their contents.
                page->setSuccessMessage(kCheckEmailMessage);
            }
        });
}

void SignupViewModel::showSignIn()
{
    showPage(true);
}
