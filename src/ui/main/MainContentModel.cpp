/*
 * Adapts AppState's tab and sub-tab selections to integer indexes for QML, maps each selection to
 * the screen URL it loads, exposes the current account's fields, and keeps the window's own state
 * for the sign-in sheet and full screen. The indexes are positions in allTabSelections() and
 * allSessionSubTabs(), while AppState keeps the selection itself. Its change signals are forwarded
 * as this model's notifications, so QML re-reads the derived URLs and flags whenever the selection
 * changes from anywhere. Sign-in and sign-out are queued onto the event loop rather than run
 * inside the call.
 */
#include "MainContentModel.h"

#include "ScreenSources.h"
#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

#include <QTimer>

// Parameterless so QML can create the model; it binds to the program's AppState through UiContext.
MainContentModel::MainContentModel(QObject *parent)
    : MainContentModel(UiContext::app().appState(), parent)
{ }

MainContentModel::MainContentModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
{
    // tabSource and tabScrolls also notify on selectedTabChanged, so this one forwarded signal
    // refreshes all three properties.
    connect(&appState, &AppState::selectedTabChanged, this, &MainContentModel::selectedTabChanged);
    connect(
        &appState, &AppState::selectedSessionSubTabChanged, this, &MainContentModel::selectedSubTabChanged);
    // Both authentication and user changes land on one accountChanged, which notifies
    // isAuthenticated, hasUser, firstName and avatarUrl together.
    connect(&appState, &AppState::isAuthenticatedChanged, this, &MainContentModel::accountChanged);
    connect(&appState, &AppState::currentUserChanged, this, &MainContentModel::accountChanged);
}

int MainContentModel::selectedTab() const
{
    // QList::indexOf gives -1 when AppState's selection is not in allTabSelections(), and QML then
    // sees -1.
    return int(allTabSelections().indexOf(m_appState.selectedTab()));
}

void MainContentModel::setSelectedTab(int index)
{
    // Out-of-range indexes, -1 included, are ignored and leave AppState's selection unchanged.
    if (index >= 0 && index < allTabSelections().size())
        m_appState.setSelectedTab(allTabSelections().at(index));
}

int MainContentModel::selectedSubTab() const
{
    return int(allSessionSubTabs().indexOf(m_appState.selectedSessionSubTab()));
}

void MainContentModel::setSelectedSubTab(int index)
{
    if (index >= 0 && index < allSessionSubTabs().size())
        m_appState.setSelectedSessionSubTab(allSessionSubTabs().at(index));
}

QStringList MainContentModel::tabLabels() const
{
    // Positional: entry i labels the tab at allTabSelections().at(i), the index selectedTab
    // reports, so tabIcons and this list have to keep that order.
    return {QStringLiteral("Sessions"), QStringLiteral("Blocklists"), QStringLiteral("Statistics"),
        QStringLiteral("Commitment")};
}

QStringList MainContentModel::tabIcons() const
{
    return {QStringLiteral("bolt.fill"), QStringLiteral("shield.fill"), QStringLiteral("chart.bar.fill"),
        QStringLiteral("dollarsign.circle.fill")};
}

QStringList MainContentModel::subTabLabels() const
{
    // The bar's own texts, not the sub-tabs' raw values.
    return {QStringLiteral("Focus Sessions"), QStringLiteral("Schedule Future Sessions"),
        QStringLiteral("Repeating Sessions"), QStringLiteral("Pomodoro")};
}

QUrl MainContentModel::tabSource() const
{
    return ScreenSources::forTab(m_appState.selectedTab());
}

bool MainContentModel::tabScrolls() const
{
    // Only the Sessions tab is wrapped in a scroll view; the others scroll
    // (or not) themselves.
    return m_appState.selectedTab() == TabSelection::Sessions;
}

QUrl MainContentModel::subTabSource() const
{
    return ScreenSources::forSubTab(m_appState.selectedSessionSubTab());
}

QUrl MainContentModel::activeSessionsSource() const
{
    return ScreenSources::activeSessions();
}

bool MainContentModel::isAuthenticated() const
{
    return m_appState.isAuthenticated();
}

bool MainContentModel::hasUser() const
{
    return m_appState.currentUser().has_value();
}

QString MainContentModel::firstName() const
{
    const auto &user = m_appState.currentUser();
    // With no current user this gives an empty string; hasUser tells that case apart from a user
    // whose first name is empty.
    return user ? user->firstName() : QString();
}

QUrl MainContentModel::avatarUrl() const
{
    return m_appState.avatarUrl();
}

void MainContentModel::setShowingAuth(bool showing)
{
    // Emitting only on a real change keeps a write-back of the same value from notifying again.
    if (m_showingAuth == showing)
        return;
    m_showingAuth = showing;
    emit showingAuthChanged();
}

void MainContentModel::setShowLogin(bool showLogin)
{
    if (m_showLogin == showLogin)
        return;
    m_showLogin = showLogin;
    emit showLoginChanged();
}

QUrl MainContentModel::authSheetSource() const
{
    // m_showLogin starts true, so the sheet shows the login screen until setShowLogin(false)
    // switches it to sign-up.
    return m_showLogin ? ScreenSources::login() : ScreenSources::signup();
}

void MainContentModel::setFullScreen(bool fullScreen)
{
    if (m_isFullScreen == fullScreen)
        return;
    m_isFullScreen = fullScreen;
    emit isFullScreenChanged();
}

void MainContentModel::signInWithGoogle()
{
    // AppState as the context: nothing runs once it is gone.
    QTimer::singleShot(0, &m_appState, [state = &m_appState] { state->signInWithGoogle(); });
}

void MainContentModel::signOut()
{
    // Same deferral as signInWithGoogle; the lambda captures AppState rather than this model, so
    // it still runs if the model is destroyed first.
    QTimer::singleShot(0, &m_appState, [state = &m_appState] { state->signOut(); });
}
