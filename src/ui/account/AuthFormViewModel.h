#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class AppState;

// What the sign-in and sign-up pages share: the e-mail field, the error
// banner, the busy flag of their tasks, the Google sign-in, and closing the
// sheet once AppState reports a signed-in user.
class AuthFormViewModel : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    // The window's sheet: any object with the Bool properties showingAuth
    // (false closes it) and showLogin (which page it shows).
    Q_PROPERTY(QObject *sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    ~AuthFormViewModel() override;

    QObject *sheet() const { return m_sheet; }
    void setSheet(QObject *sheet);
    QString email() const { return m_email; }
    void setEmail(const QString &email);
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    bool isLoading() const { return m_isLoading; }

    // "Continue with Google": the browser's sign-in page; the sheet closes
    // when it ends with a signed-in user. Never disabled; touches no banner.
    Q_INVOKABLE void signInWithGoogle();

signals:
    void sheetChanged();
    void emailChanged();
    void errorMessageChanged();
    void isLoadingChanged();

protected:
    AuthFormViewModel(AppState &appState, QObject *parent);

    AppState &appState() const { return m_appState; }
    void setErrorMessage(const std::optional<QString> &message);
    void setLoading(bool loading);
    // The end of a task that did not fail: the busy flag goes (page is null
    // once the page is gone) and the sheet closes when a user is signed in.
    static void finishTask(AuthFormViewModel *page, QObject *sheet, AppState &appState);
    // Switches the sheet to the other page.
    void showPage(bool login);

private:
    AppState &m_appState;
    QPointer<QObject> m_sheet;
    QString m_email;
    std::optional<QString> m_errorMessage;
    bool m_isLoading = false;
};
