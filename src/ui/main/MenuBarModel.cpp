/*
 * Builds the menu-bar lists by reading AppState's four session lists and the clock again on every
 * list change or tick. Each session that qualifies becomes a row of eight role values keyed
 * "kind:id", and the full lists are handed to two KeyedRowsModels. sectionsChanged fires only when
 * a list goes from empty to non-empty or back, because those two flags are all it notifies.
 */
#include "MenuBarModel.h"

#include "KeyedRowsModel.h"
#include "Palette.h"
#include "SessionFormat.h"
#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"

#include <QColor>

namespace {

// The role order is the order of each row's value list; timedRow and plainRow fill their values in
// this same order.
const QList<QByteArray> kRoles {
    "kind", "timed", "title", "subtitle", "countdown", "progress", "accent", "stake"};

// The badge shows whenever an amount is recorded, whatever it is.
QString badge(const std::optional<qint64> &cents)
{
    return cents ? SessionFormat::stakeBadge(*cents) : QString();
}

// Timed rows carry a countdown and a progress value and leave the subtitle empty. The key, for
// example "focus:" plus the id, stays the same for a session across refreshes.
KeyedRowsModel::Row timedRow(const QString &kind, const QString &id, const QString &title, qint64 secondsLeft,
    double progress, const QColor &accent, const std::optional<qint64> &stakeCents)
{
    return {kind + u':' + id,
        {kind, true, title, QString(), SessionFormat::countdown(secondsLeft), progress, accent,
            badge(stakeCents)}};
}

// Plain rows carry a subtitle instead, with an empty countdown and progress 0.0.
KeyedRowsModel::Row plainRow(const QString &kind, const QString &id, const QString &title,
    const QString &subtitle, const QColor &accent, const std::optional<qint64> &stakeCents)
{
    return {kind + u':' + id, {kind, false, title, subtitle, QString(), 0.0, accent, badge(stakeCents)}};
}

// The window is half-open: running at startTime, not at endTime. Since upcoming takes now <
// startTime, each scheduled session is in at most one list, and in neither after it ends.
bool inScheduledWindow(const ScheduledSession &session, const QDateTime &now)
{
    return session.startTime <= now && now < session.endTime;
}

} // namespace

MenuBarModel::MenuBarModel(QObject *parent)
    : MenuBarModel(UiContext::app().appState(), parent)
{ }

MenuBarModel::MenuBarModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_appState(appState)
    , m_running(new KeyedRowsModel(kRoles, this))
    , m_upcoming(new KeyedRowsModel(kRoles, this))
{
    // Any change to a session list rebuilds both lists in full.
    for (auto signal : {&AppState::activeSessionsChanged, &AppState::scheduledSessionsChanged,
             &AppState::repeatingSessionsChanged, &AppState::pomodoroSessionsChanged})
        connect(&appState, signal, this, &MenuBarModel::refresh);
    // Ticks move countdowns and progress on, and move scheduled sessions between lists as their
    // windows open and close.
    connect(&appState, &AppState::nowChanged, this, &MenuBarModel::refresh);
    // Fills the lists once so QML has content before the first signal.
    refresh();
}

bool MenuBarModel::showsEmptyState() const
{
    return m_running->count() == 0;
}

bool MenuBarModel::hasUpcoming() const
{
    return m_upcoming->count() > 0;
}

void MenuBarModel::refresh()
{
    const QDateTime now = Clock::now();
    // Taken before setRows so a flip in either flag can be detected afterwards.
    const bool wasEmpty = showsEmptyState();
    const bool hadUpcoming = hasUpcoming();

    QList<KeyedRowsModel::Row> running;
    for (const FocusSession &session : m_appState.activeSessions())
        running.append(timedRow(QStringLiteral("focus"), session.id,
            QString::number(session.durationMinutes) + QStringLiteral("m Focus"),
            SessionFormat::secondsLeft(session.expiresAt, now), session.progress(), Palette::success(),
            session.stakeAmountCents));
    for (const ScheduledSession &session : m_appState.scheduledSessions()) {
        if (!inScheduledWindow(session, now))
            continue;
        // Progress is the elapsed share: for a 60-minute window with 15 minutes left, left /
        // length is 0.25 and progress is 0.75. length is above zero here because inScheduledWindow
        // needs start <= now < end.
        const double length = double(session.startTime.msecsTo(session.endTime));
        const double left = double(now.msecsTo(session.endTime));
        running.append(timedRow(QStringLiteral("scheduled"), session.id, QStringLiteral("Scheduled"),
            SessionFormat::secondsLeft(session.endTime, now), 1.0 - left / length, Palette::primary(),
            session.stakeAmountCents));
    }
    for (const RepeatingSession &session : m_appState.repeatingSessions()) {
        if (!session.isActiveNow())
            continue;
        // The subtitle joins the start and end texts with an en dash.
        const QString title = session.name.isEmpty() ? QStringLiteral("Repeating") : session.name;
        running.append(plainRow(QStringLiteral("repeating"), session.id, title,
            session.startTime + QStringLiteral(" \u2013 ") + session.endTime, Palette::primaryDark(),
            session.stakeAmountCents));
    }
    for (const PomodoroSession &session : m_appState.pomodoroSessions()) {
        if (!session.isActive)
            continue;
        // For example, the break of cycle 2 of 4 gives "Pomodoro 2/4 Break".
        const QString title
            = QStringLiteral("Pomodoro %1/%2 %3")
                  .arg(session.currentCycle)
                  .arg(session.totalCycles)
                  .arg(session.isWorkPhase ? QStringLiteral("Work") : QStringLiteral("Break"));
        running.append(timedRow(QStringLiteral("pomodoro"), session.id, title,
            SessionFormat::secondsLeft(session.currentPhaseEndTime, now), session.phaseProgress(),
            session.isWorkPhase ? Palette::success() : Palette::warning(), session.stakeAmountCents));
    }

    QList<KeyedRowsModel::Row> upcoming;
    // Upcoming rows keep scheduledSessions()' order; nothing is sorted here.
    for (const ScheduledSession &session : m_appState.scheduledSessions()) {
        if (now < session.startTime)
            upcoming.append(plainRow(QStringLiteral("upcoming"), session.id, QStringLiteral("Scheduled"),
                QStringLiteral("Starts ") + SessionFormat::shortTime(session.startTime), Palette::gray400(),
                session.stakeAmountCents));
    }

    m_running->setRows(running);
    m_upcoming->setRows(upcoming);
    // Emitted after both setRows calls, so QML reads the flags against the new rows.
    if (wasEmpty != showsEmptyState() || hadUpcoming != hasUpcoming())
        emit sectionsChanged();
}
