/*
 * Shows the scheduled sessions to QML through SessionRows, adding a window state, short start and
 * end times and a length in minutes. Only the window state is re-read at each clock tick; the
 * other texts change only with the session list. Its cancel action may first ask for the stake
 * confirmation.
 */
#include "ui/main/ScheduledSessionsModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/SessionFormat.h"
#include "ui/main/SessionTexts.h"

namespace {

bool inWindow(const ScheduledSession &session, const QDateTime &now)
{
    // A half-open window: the start instant counts as inside and the end instant does not.
    return session.startTime <= now && now < session.endTime;
}

} // namespace

ScheduledSessionsModel::ScheduledSessionsModel(QObject *parent)
    : SessionRows<ScheduledSession>(parent)
    , m_state(UiContext::app().appState())
{
    follow(m_state, &AppState::scheduledSessionsChanged, [this] { return m_state.scheduledSessions(); },
        {WindowStateRole});
}

QString ScheduledSessionsModel::windowState(const ScheduledSession &session, const QDateTime &now)
{
    if (inWindow(session, now))
        return QStringLiteral("Active");
    if (now < session.startTime)
        return QStringLiteral("Pending");
    // Past the end there is no label, only an empty string.
    return {};
}

QVariant ScheduledSessionsModel::ownData(const ScheduledSession &session, int role) const
{
    switch (role) {
    case WindowStateRole:
        // Read against the clock on every call, which is why this is the role refreshed at each
        // tick.
        return windowState(session, Clock::now());
    case StartTextRole:
        return SessionFormat::shortTime(session.startTime);
    case EndTextRole:
        return SessionFormat::shortTime(session.endTime);
    case LengthTextRole:
        return QString::asprintf(
            "%lld min", SessionTexts::wholeSecondsBetween(session.startTime, session.endTime) / 60);
    default:
        return {};
    }
}

QHash<int, QByteArray> ScheduledSessionsModel::ownRoleNames() const
{
    return {{WindowStateRole, "windowState"}, {StartTextRole, "startText"}, {EndTextRole, "endText"},
        {LengthTextRole, "lengthText"}};
}

void ScheduledSessionsModel::cancelSession(const QString &id)
{
    // A session whose end has just passed counts as outside its window.
    endAfterConfirmation(
        m_state.scheduledSessions(), id,
        [](const ScheduledSession &session) { return inWindow(session, Clock::now()) && session.isStaked(); },
        [this](const QString &sessionId) { m_state.cancelScheduledSession(sessionId); });
}
