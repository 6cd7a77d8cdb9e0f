#include "ui/main/ActiveSessionsModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/SessionTexts.h"

ActiveSessionsModel::ActiveSessionsModel(QObject *parent)
    : SessionRows<FocusSession>(parent)
    , m_state(UiContext::app().appState())
{
    follow(m_state, &AppState::activeSessionsChanged, [this] { return m_state.activeSessions(); }, {RemainingTextRole, ProgressRole});
}

QVariant ActiveSessionsModel::data(const QModelIndex &index, int role) const
{
    if (!isValid(index))
        return {};
    const FocusSession &session = sessionAt(index);
    switch (role) {
    case SessionIdRole:
        return session.id;
    case BlocklistsRole:
        return session.blocklists;
    case RemainingTextRole:
        return remainingText(session, Clock::now());
    case ProgressRole:
        return session.progress();
    case StakeTextRole:
        return SessionTexts::stakeBadge(session.stakeAmountCents);
    default:
        return {};
    }
}

QHash<int, QByteArray> ActiveSessionsModel::roleNames() const
{
    return {{SessionIdRole, "sessionId"},
            {BlocklistsRole, "blocklists"},
            {RemainingTextRole, "remainingText"},
            {ProgressRole, "progress"},
            {StakeTextRole, "stakeText"}};
}

QString ActiveSessionsModel::remainingText(const FocusSession &session, const QDateTime &now)
{
    return SessionTexts::countdown(session.expiresAt, now) + QStringLiteral(" remaining");
}

void ActiveSessionsModel::endSession(const QString &id)
{
    // The session as it stands now, not as the card last drew it.
    const std::optional<FocusSession> session = find(m_state.sessionManager().activeSessions(), id);
    if (!session)
        return;
    if (session->isStaked() && !AppState::confirmEndStakedSession(*session->stakeAmountCents, session->stakeIsTrial))
        return;
    m_state.endFocusSession(id);
}
