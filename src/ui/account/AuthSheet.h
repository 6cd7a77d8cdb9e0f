#pragma once

#include <QObject>

// The main window's e-mail sheet: whether it is shown, and which of its two
// pages (sign-in or sign-up) it shows. The pages close it and switch it
// through this object, which outlives them: a sign-in that ends after its
// page was replaced can still close the sheet.
class AuthSheet final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool showingAuth READ showingAuth WRITE setShowingAuth NOTIFY showingAuthChanged)
    Q_PROPERTY(bool showLogin READ showLogin WRITE setShowLogin NOTIFY showLoginChanged)

public:
    explicit AuthSheet(QObject *parent = nullptr);

    bool showingAuth() const { return m_showingAuth; }
    void setShowingAuth(bool shown);
    bool showLogin() const { return m_showLogin; }
    void setShowLogin(bool login);

    // Opens the sheet on its sign-in page.
    Q_INVOKABLE void openSignIn();

signals:
    void showingAuthChanged();
    void showLoginChanged();

private:
    bool m_showingAuth = false;
    bool m_showLogin = true;
};
