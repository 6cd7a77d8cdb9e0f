/*
 * Maps each main-window tab and each Sessions sub-tab to its display text, and lists each enum's
 * values in declaration order; the lists are function-local statics built once on first call and
 * returned by reference.
 */
#include "app/TabSelection.h"

QString rawValue(TabSelection tab)
{
    switch (tab) {
    case TabSelection::Sessions:
        return QStringLiteral("Sessions");
    case TabSelection::Blocklists:
        return QStringLiteral("Blocklists");
    case TabSelection::Statistics:
        return QStringLiteral("Statistics");
    case TabSelection::Commitment:
        return QStringLiteral("Commitment");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, and then
    // yields an empty string.
    return {};
}

QString rawValue(SessionSubTab tab)
{
    switch (tab) {
    case SessionSubTab::Focus:
        return QStringLiteral("Focus Sessions");
    case SessionSubTab::Schedule:
        return QStringLiteral("Schedule");
    case SessionSubTab::Repeating:
        return QStringLiteral("Repeating");
    case SessionSubTab::Pomodoro:
        return QStringLiteral("Pomodoro");
    }
    return {};
}

const QList<TabSelection> &allTabSelections()
{
    static const QList<TabSelection> all {
        TabSelection::Sessions, TabSelection::Blocklists, TabSelection::Statistics, TabSelection::Commitment};
    return all;
}

const QList<SessionSubTab> &allSessionSubTabs()
{
    static const QList<SessionSubTab> all {
        SessionSubTab::Focus, SessionSubTab::Schedule, SessionSubTab::Repeating, SessionSubTab::Pomodoro};
    return all;
}
