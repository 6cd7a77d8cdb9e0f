/*
 * Maps each main tab, session sub-tab and account screen to the qrc URL of its QML file inside the
 * module. Every URL is built by moduleFile, so a change to the module's resource prefix is made in
 * that one place.
 */
#include "ScreenSources.h"

#include "app/TabSelection.h"

namespace ScreenSources {

QUrl moduleFile(const QString &path)
{
    // The relative path is appended as given, so it must not start with a slash.
    return QUrl(QStringLiteral("qrc:/qt/qml/Tessarwind/") + path);
}

QUrl forTab(TabSelection tab)
{
    switch (tab) {
    case TabSelection::Sessions:
        return moduleFile(QStringLiteral("main/SessionsTab.qml"));
    case TabSelection::Blocklists:
        return moduleFile(QStringLiteral("account/BlocklistsView.qml"));
    case TabSelection::Statistics:
        return moduleFile(QStringLiteral("account/StatisticsView.qml"));
    case TabSelection::Commitment:
        return moduleFile(QStringLiteral("account/CommitmentView.qml"));
    }
    // A value the switch does not name gets an empty QUrl.
    return {};
}

QUrl forSubTab(SessionSubTab tab)
{
    switch (tab) {
    case SessionSubTab::Focus:
        return moduleFile(QStringLiteral("main/FocusSessionView.qml"));
    case SessionSubTab::Schedule:
        return moduleFile(QStringLiteral("main/ScheduledSessionView.qml"));
    case SessionSubTab::Repeating:
        return moduleFile(QStringLiteral("main/RepeatingSessionView.qml"));
    case SessionSubTab::Pomodoro:
        return moduleFile(QStringLiteral("main/PomodoroView.qml"));
    }
    // Same as above: an unnamed sub-tab gives an empty QUrl.
    return {};
}

QUrl activeSessions()
{
    return moduleFile(QStringLiteral("main/ActiveSessionsView.qml"));
}

QUrl login()
{
    return moduleFile(QStringLiteral("account/LoginView.qml"));
}

QUrl signup()
{
    return moduleFile(QStringLiteral("account/SignupView.qml"));
}

} // namespace ScreenSources
