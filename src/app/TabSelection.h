#pragma once

#include <QList>
#include <QString>

// The main window's tabs, and the sub-tabs of its Sessions tab, each named by
// its raw text.
enum class TabSelection
{
    Sessions,
    Blocklists,
    Statistics,
    Commitment,
};

enum class SessionSubTab
{
    Focus,
    Schedule,
    Repeating,
    Pomodoro,
};

QString rawValue(TabSelection tab);
QString rawValue(SessionSubTab tab);
const QList<TabSelection> &allTabSelections();
const QList<SessionSubTab> &allSessionSubTabs();
