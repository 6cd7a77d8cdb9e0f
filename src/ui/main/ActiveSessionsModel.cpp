/*
 * Lists AppState's running focus sessions through SessionRows, adding a countdown text and a
 * progress role. The rows follow activeSessionsChanged, and ending a session goes through the
 * shared confirmation, with staking as its condition.
 */
#include "ui/main/ActiveSessionsModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/SessionFormat.h"

ActiveSessionsModel::ActiveSessionsModel(QObject *parent)
    : SessionRows<FocusSession>(parent)
    , m_state(UiContext::app().appState())
{
    follow(m_state, &AppState::activeSessionsChanged, [this] { return m_state.activeSessions(); },
        {RemainingTextRole, ProgressRole});
}

QVariant ActiveSessionsModel::ownData(const FocusSession &session, int role) const
{
    switch (role) {
    case RemainingTextRole:
        // Read against the clock at each data call, so the text is as fresh as the view's last
        // request.
        return remainingText(session, Clock::now());
    case ProgressRole:
        return session.progress();
    default:
        return {};
    }
}

QHash<int, QByteArray> ActiveSessionsModel::ownRoleNames() const
{
    return {{RemainingTextRole, "remainingText"}, {ProgressRole, "progress"}};
}

QString ActiveSessionsModel::remainingText(const FocusSession &session, const QDateTime &now)
{
    return SessionFormat::remaining(SessionFormat::secondsLeft(session.expiresAt, now));
}

void ActiveSessionsModel::endSession(const QString &id)
{
    // The list is read afresh at the call, so the id is looked up among the sessions running now.
    endAfterConfirmation(
        m_state.activeSessions(), id, [](const FocusSession &session) { return session.isStaked(); },
        [this](const QString &sessionId) { m_state.endFocusSession(sessionId); });
}
