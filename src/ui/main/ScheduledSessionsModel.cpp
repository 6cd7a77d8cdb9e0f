#include "ui/main/ScheduledSessionsModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/SessionTexts.h"

#include <QLocale>

namespace {

bool inWindow(const ScheduledSession &session, const QDateTime &now)
{
    return session.startTime <= now && now < session.endTime;
}

} // namespace

ScheduledSessionsModel::ScheduledSessionsModel(QObject *parent)
    : SessionRows<ScheduledSession>(parent)
    , m_state(UiContext::app().appState())
{
    follow(m_state, &AppState::scheduledSessionsChanged, [this] { return m_state.scheduledSessions(); }, {WindowStateRole});
}

QString ScheduledSessionsModel::windowState(const ScheduledSession &session, const QDateTime &now)
{
    if (inWindow(session, now))
        return QStringLiteral("Active");
    if (now < session.startTime)
        return QStringLiteral("Pending");
    return {};
}

QVariant ScheduledSessionsModel::data(const QModelIndex &index, int role) const
{
    if (!isValid(index))
        return {};
    const ScheduledSession &session = sessionAt(index);
    switch (role) {
    case SessionIdRole:
        return session.id;
    case WindowStateRole:
        return windowState(session, Clock::now());
    case StartTextRole:
        return QLocale().toString(session.startTime.toLocalTime().time(), QLocale::ShortFormat);
    case EndTextRole:
        return QLocale().toString(session.endTime.toLocalTime().time(), QLocale::ShortFormat);
    case LengthTextRole:
        return QString::asprintf("%lld min", SessionTexts::wholeSecondsBetween(session.startTime, session.endTime) / 60);
    case BlocklistsRole:
        return session.blocklists;
    case StakeTextRole:
        return SessionTexts::stakeBadge(session.stakeAmountCents);
    default:
        return {};
    }
}

QHash<int, QByteArray> ScheduledSessionsModel::roleNames() const
{
    return {{SessionIdRole, "sessionId"},     {WindowStateRole, "windowState"},
            {StartTextRole, "startText"},     {EndTextRole, "endText"},
            {LengthTextRole, "lengthText"},   {BlocklistsRole, "blocklists"},
            {StakeTextRole, "stakeText"}};
}

void ScheduledSessionsModel::cancelSession(const QString &id)
{
    const std::optional<ScheduledSession> session = find(m_state.sessionManager().scheduledSessions(), id);
    if (!session)
        return;
    if (inWindow(*session, Clock::now()) && session->isStaked()
        && !AppState::confirmEndStakedSession(*session->stakeAmountCents, session->stakeIsTrial))
        return;
    m_state.cancelScheduledSession(id);
}
