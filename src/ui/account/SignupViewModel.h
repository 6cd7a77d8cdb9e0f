#pragma once

#include "ui/account/AuthFormViewModel.h"

// The e-mail sheet's sign-up page: an account from an e-mail address and a
// password that meets four rules (shown as a live checklist), typed twice.
class SignupViewModel : public AuthFormViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(
        QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY confirmPasswordChanged)
    Q_PROPERTY(QString successMessage READ successMessage NOTIFY successMessageChanged)
    Q_PROPERTY(bool hasSuccess READ hasSuccess NOTIFY successMessageChanged)
    Q_PROPERTY(bool hasMinimumLength READ hasMinimumLength NOTIFY passwordChanged)
    Q_PROPERTY(bool hasUppercase READ hasUppercase NOTIFY passwordChanged)
    Q_PROPERTY(bool hasLowercase READ hasLowercase NOTIFY passwordChanged)
    Q_PROPERTY(bool hasNumber READ hasNumber NOTIFY passwordChanged)
    Q_PROPERTY(bool passwordsMatch READ passwordsMatch NOTIFY formChanged)
    Q_PROPERTY(bool isFormValid READ isFormValid NOTIFY formChanged)

public:
    static constexpr int kMinimumLength = 8;
    static const QString kCheckEmailMessage; // "Account created! Check your email to verify."

    // Over the program's AppState (UiContext), as the page makes it.
    explicit SignupViewModel(QObject *parent = nullptr);
    explicit SignupViewModel(AppState &appState, QObject *parent = nullptr);

    QString password() const { return m_password; }
    void setPassword(const QString &password);
    QString confirmPassword() const { return m_confirmPassword; }
    void setConfirmPassword(const QString &password);
    QString successMessage() const { return m_successMessage.value_or(QString()); }
    bool hasSuccess() const { return m_successMessage.has_value(); }

    // The checklist, on the whole password. Length counts the characters
    // the user sees (an emoji or an accented letter is one); the other three
    // take only ASCII letters and digits.
    bool hasMinimumLength() const;
    bool hasUppercase() const;
    bool hasLowercase() const;
    bool hasNumber() const;
    bool isPasswordValid() const;
    // Only colours the confirmation field: an empty confirmation matches.
    bool passwordsMatch() const;
    bool isFormValid() const;

    static int graphemeCount(const QString &text);
    // Equal as Unicode text: composed and decomposed accents are the same.
    static bool sameText(const QString &a, const QString &b);

    // "Create Account": signs the new account in when the backend gives it
    // a session at once; otherwise asks the user to confirm the address.
    Q_INVOKABLE void createAccount();
    // "Sign in": the sheet shows the sign-in page.
    Q_INVOKABLE void showSignIn();

signals:
    void passwordChanged();
    void confirmPasswordChanged();
    void successMessageChanged();
    void formChanged();

private:
    void setSuccessMessage(const std::optional<QString> &message);

    QString m_password;
    QString m_confirmPassword;
    std::optional<QString> m_successMessage;
};
