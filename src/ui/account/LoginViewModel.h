#pragma once

#include "ui/account/AuthFormViewModel.h"

// The e-mail sheet's sign-in page: e-mail and password, or Google.
class LoginViewModel : public AuthFormViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)

public:
    static const QString kEmptyFieldsMessage; // "Please enter your email and password."

    // Over the program's AppState (UiContext), as the page makes it.
    explicit LoginViewModel(QObject *parent = nullptr);
    explicit LoginViewModel(AppState &appState, QObject *parent = nullptr);

    QString password() const { return m_password; }
    void setPassword(const QString &password);

    // "Login": both fields must hold something (neither is trimmed); the
    // sign-in's own error shows in the banner as it is.
    Q_INVOKABLE void login();
    // "Sign up": the sheet shows the sign-up page.
    Q_INVOKABLE void showSignUp();

signals:
    void passwordChanged();

private:
    QString m_password;
};
