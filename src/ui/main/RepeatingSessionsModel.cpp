/*
 * Shows the stored repeating sessions to QML through SessionRows, adding a name, an active flag, a
 * start–end text and weekday chips. It follows AppState's repeating list and re-reads only the
 * active flag at each clock tick. Its delete action may first ask for the stake confirmation.
 */
#include "ui/main/RepeatingSessionsModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

RepeatingSessionsModel::RepeatingSessionsModel(QObject *parent)
    : SessionRows<RepeatingSession>(parent)
    , m_state(UiContext::app().appState())
{
    follow(m_state, &AppState::repeatingSessionsChanged, [this] { return m_state.repeatingSessions(); },
        {IsActiveRole});
}

QStringList RepeatingSessionsModel::dayChips(const RepeatingSession &session)
{
    // Indexed by calendarWeekdayNumber() - 1, so number 1 maps to "Sun" and 7 to "Sat".
    static const QStringList abbreviations = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    QStringList chips;
    for (Weekday day : session.days)
        chips.append(abbreviations.at(day.calendarWeekdayNumber() - 1));
    return chips;
}

QVariant RepeatingSessionsModel::ownData(const RepeatingSession &session, int role) const
{
    switch (role) {
    case NameRole:
        return session.name;
    case IsActiveRole:
        return session.isActiveNow();
    case TimeTextRole:
        // The stored texts are joined as they are, e.g. "09:00" and "17:00" give "09:00 - 17:00".
        return session.startTime + QStringLiteral(" - ") + session.endTime;
    case DayChipsRole:
        return dayChips(session);
    default:
        return {};
    }
}

QHash<int, QByteArray> RepeatingSessionsModel::ownRoleNames() const
{
    return {{NameRole, "name"}, {IsActiveRole, "isActive"}, {TimeTextRole, "timeText"},
        {DayChipsRole, "dayChips"}};
}

void RepeatingSessionsModel::deleteSession(const QString &id)
{
    // Confirmation is asked only for a session that is both inside one of its windows now and
    // staked. Any other session is deleted at once.
    endAfterConfirmation(
        m_state.repeatingSessions(), id,
        [](const RepeatingSession &session) { return session.isActiveNow() && session.isStaked(); },
        [this](const QString &sessionId) { m_state.deleteRepeatingSession(sessionId); });
}
