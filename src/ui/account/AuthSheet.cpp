/*
 * Holds the auth sheet's two flags, each signalling only on a real change; openSignIn picks the
 * login page before showing the sheet.
 */
#include "ui/account/AuthSheet.h"

AuthSheet::AuthSheet(QObject *parent)
    : QObject(parent)
{ }

void AuthSheet::setShowingAuth(bool shown)
{
    if (m_showingAuth == shown)
        return;
    m_showingAuth = shown;
    emit showingAuthChanged();
}

void AuthSheet::setShowLogin(bool login)
{
    if (m_showLogin == login)
        return;
    m_showLogin = login;
    emit showLoginChanged();
}

void AuthSheet::openSignIn()
{
    setShowLogin(true);
    setShowingAuth(true);
}
