/*
 * Declares the main window's QML view-model: integer tab indexes that can be written, constant
 * label and icon lists, screen URLs and account fields derived from AppState, and three booleans
 * kept here. Several properties share one notify signal, so a new property that depends on the
 * selection or the account should use the existing signal. AppState is held by reference and has
 * to outlive the model.
 */
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class AppState;

// The main window's content: the selected tab and sub-tab (AppState's), the
// screen each one shows, the account area, the e-mail sign-in sheet and the
// window's full-screen state.
class MainContentModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(MainContentModel)

    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(int selectedSubTab READ selectedSubTab WRITE setSelectedSubTab NOTIFY selectedSubTabChanged)
    Q_PROPERTY(QStringList tabLabels READ tabLabels CONSTANT)
    Q_PROPERTY(QStringList tabIcons READ tabIcons CONSTANT)
    Q_PROPERTY(QStringList subTabLabels READ subTabLabels CONSTANT)
    Q_PROPERTY(QUrl tabSource READ tabSource NOTIFY selectedTabChanged)
    Q_PROPERTY(bool tabScrolls READ tabScrolls NOTIFY selectedTabChanged)
    Q_PROPERTY(QUrl subTabSource READ subTabSource NOTIFY selectedSubTabChanged)
    Q_PROPERTY(QUrl activeSessionsSource READ activeSessionsSource CONSTANT)

    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY accountChanged)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY accountChanged)
    Q_PROPERTY(QString firstName READ firstName NOTIFY accountChanged)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY accountChanged)

    Q_PROPERTY(bool showingAuth READ showingAuth WRITE setShowingAuth NOTIFY showingAuthChanged)
    Q_PROPERTY(bool showLogin READ showLogin WRITE setShowLogin NOTIFY showLoginChanged)
    Q_PROPERTY(QUrl authSheetSource READ authSheetSource NOTIFY showLoginChanged)

    Q_PROPERTY(bool isFullScreen READ isFullScreen WRITE setFullScreen NOTIFY isFullScreenChanged)

public:
    // Default-constructible so QML can instantiate it; it uses UiContext's AppState.
    explicit MainContentModel(QObject *parent = nullptr);
    // Only a reference to appState is kept, so it must outlive this object.
    MainContentModel(AppState &appState, QObject *parent = nullptr);

    // An index into allTabSelections(), not the enum value itself.
    int selectedTab() const;
    void setSelectedTab(int index);
    int selectedSubTab() const;
    void setSelectedSubTab(int index);
    // The three lists are fixed and declared CONSTANT, so QML reads them once.
    QStringList tabLabels() const;
    QStringList tabIcons() const;
    QStringList subTabLabels() const;
    // Worked out from AppState's selection on each read; ScreenSources picks the URL.
    QUrl tabSource() const;
    bool tabScrolls() const;
    QUrl subTabSource() const;
    QUrl activeSessionsSource() const;

    bool isAuthenticated() const;
    bool hasUser() const;
    QString firstName() const;
    QUrl avatarUrl() const;

    // Only whether the sheet is visible; which form it holds is showLogin.
    bool showingAuth() const { return m_showingAuth; }
    void setShowingAuth(bool showing);
    bool showLogin() const { return m_showLogin; }
    void setShowLogin(bool showLogin);
    QUrl authSheetSource() const;

    bool isFullScreen() const { return m_isFullScreen; }
    void setFullScreen(bool fullScreen);

    // Each starts the work after the click has returned; the window keeps no
    // "in progress" state.
    Q_INVOKABLE void signInWithGoogle();
    Q_INVOKABLE void signOut();

signals:
    void selectedTabChanged();
    void selectedSubTabChanged();
    // One signal for all four account properties.
    void accountChanged();
    void showingAuthChanged();
    void showLoginChanged();
    void isFullScreenChanged();

private:
    // Not owned.
    AppState &m_appState;
    bool m_showingAuth = false;
    // True opens the auth sheet on the login form.
    bool m_showLogin = true;
    bool m_isFullScreen = false;
};
