#include "ui/main/RepeatingSessionsModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "engine/SessionManager.h"
#include "ui/UiContext.h"
#include "ui/main/SessionTexts.h"

RepeatingSessionsModel::RepeatingSessionsModel(QObject *parent)
    : SessionRows<RepeatingSession>(parent)
    , m_state(UiContext::app().appState())
{
    follow(m_state, &AppState::repeatingSessionsChanged, [this] { return m_state.repeatingSessions(); }, {IsActiveRole});
}

QStringList RepeatingSessionsModel::dayChips(const RepeatingSession &session)
{
    static const QStringList abbreviations = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    QStringList chips;
    for (Weekday day : session.days)
        chips.append(abbreviations.at(day.calendarWeekdayNumber() - 1));
    return chips;
}

QVariant RepeatingSessionsModel::data(const QModelIndex &index, int role) const
{
    if (!isValid(index))
        return {};
    const RepeatingSession &session = sessionAt(index);
    switch (role) {
    case SessionIdRole:
        return session.id;
    case NameRole:
        return session.name;
    case IsActiveRole:
        return session.isActiveNow();
    case TimeTextRole:
        return session.startTime + QStringLiteral(" - ") + session.endTime;
    case DayChipsRole:
        return dayChips(session);
    case BlocklistsRole:
        return session.blocklists;
    case StakeTextRole:
        return SessionTexts::stakeBadge(session.stakeAmountCents);
    default:
        return {};
    }
}

QHash<int, QByteArray> RepeatingSessionsModel::roleNames() const
{
    return {{SessionIdRole, "sessionId"}, {NameRole, "name"},           {IsActiveRole, "isActive"},
            {TimeTextRole, "timeText"},   {DayChipsRole, "dayChips"},   {BlocklistsRole, "blocklists"},
            {StakeTextRole, "stakeText"}};
}

void RepeatingSessionsModel::deleteSession(const QString &id)
{
    const std::optional<RepeatingSession> session = find(m_state.sessionManager().repeatingSessions(), id);
    if (!session)
        return;
    if (session->isActiveNow() && session->isStaked()
        && !AppState::confirmEndStakedSession(*session->stakeAmountCents, session->stakeIsTrial))
        return;
    m_state.deleteRepeatingSession(id);
}
