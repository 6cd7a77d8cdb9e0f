/*
 * Lists AppState's active stakes as rows that cache each stake's linked, assigned and busy flags,
 * so data() answers without scanning session lists. A change to the stakes, any session list or
 * the clock tick runs refresh(), which brings the cached rows into AppState's order by removing,
 * inserting, moving and updating rows one by one, so views keep their delegates; StakeDesk's busy
 * notice rebuilds only that stake's row. The editing id is kept apart from the rows and only
 * repaints the EditingRole of the rows it leaves and enters.
 */
#include "ui/account/ActiveStakesModel.h"

#include "app/AppState.h"
#include "app/StakeDesk.h"
#include "model/Money.h"
#include "platform/Clock.h"

#include <QLocale>

#include <algorithm>

namespace {

// True when some session in the list carries a stake id equal to stakeId and passes the running
// test; sessions without a stake id never match.
template <typename Sessions, typename Running>
bool anySession(const Sessions &sessions, const QString &stakeId, Running running)
{
    return std::any_of(sessions.begin(), sessions.end(), [&](const auto &session) {
        return session.stakeId && *session.stakeId == stakeId && running(session);
    });
}

// Names as the card has always shown them: a running session's stake is
// "ASSIGNED", one that only waiting sessions hold is "LINKED".
QString badgeText(bool linked, bool assigned)
{
    // Linked is tested first, so a stake both running and held shows ASSIGNED; one with neither
    // flag shows Authorized.
    if (linked)
        return QStringLiteral("ASSIGNED");
    if (assigned)
        return QStringLiteral("LINKED");
    return QStringLiteral("Authorized");
}

} // namespace

ActiveStakesModel::ActiveStakesModel(AppState &state, StakeDesk &operations, QObject *parent)
    : QAbstractListModel(parent)
    , m_state(state)
    , m_operations(operations)
{
    for (const Stake &stake : m_state.activeStakes())
        m_rows.append(rowFor(stake));

    // Each of these signals can change a row's linked or assigned flag; nowChanged lets a
    // scheduled session cross its start or end.
    const auto follow = [this] { refresh(); };
    connect(&m_state, &AppState::activeStakesChanged, this, follow);
    connect(&m_state, &AppState::activeSessionsChanged, this, follow);
    connect(&m_state, &AppState::scheduledSessionsChanged, this, follow);
    connect(&m_state, &AppState::repeatingSessionsChanged, this, follow);
    connect(&m_state, &AppState::pomodoroSessionsChanged, this, follow);
    connect(&m_state, &AppState::nowChanged, this, follow);
    // Busy changes arrive per stake id, so only that row is rebuilt.
    connect(&m_operations, &StakeDesk::busyChanged, this, &ActiveStakesModel::refreshRow);
}

bool ActiveStakesModel::isStakeLinked(const QString &stakeId) const
{
    // Read once so every scheduled session is tested against the same instant; the window includes
    // its start and excludes its end, so a 9:00–10:00 session counts at 9:00 but not at 10:00.
    const QDateTime now = Clock::now();
    // A plain session is removed within a second of its end: no time test.
    return anySession(m_state.activeSessions(), stakeId, [](const auto &) { return true; })
        || anySession(m_state.scheduledSessions(), stakeId,
            [&now](const auto &session) { return session.startTime <= now && now < session.endTime; })
        || anySession(
            m_state.repeatingSessions(), stakeId, [](const auto &session) { return session.isActiveNow(); })
        || anySession(
            m_state.pomodoroSessions(), stakeId, [](const auto &session) { return session.isActive; });
}

bool ActiveStakesModel::isStakeAssigned(const QString &stakeId) const
{
    return m_state.stakeIdsInUse().contains(stakeId);
}

QString ActiveStakesModel::badge(const QString &stakeId) const
{
    return badgeText(isStakeLinked(stakeId), isStakeAssigned(stakeId));
}

ActiveStakesModel::Row ActiveStakesModel::rowFor(const Stake &stake) const
{
    return {stake, isStakeLinked(stake.id), isStakeAssigned(stake.id), m_operations.isBusy(stake.id)};
}

// Linear scan; -1 when the id is not listed.
int ActiveStakesModel::indexOf(const QString &stakeId) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].stake.id == stakeId)
            return i;
    }
    return -1;
}

std::optional<Stake> ActiveStakesModel::stake(const QString &stakeId) const
{
    const int i = indexOf(stakeId);
    if (i < 0)
        return std::nullopt;
    return m_rows[i].stake;
}

void ActiveStakesModel::refresh()
{
    const QList<Stake> &stakes = m_state.activeStakes();
    const int countBefore = count();

    // Rows whose stake left, from the bottom up.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        // Walking from the end keeps the indexes of rows not yet visited valid after each removal.
        const QString id = m_rows[i].stake.id;
        const bool kept
            = std::any_of(stakes.begin(), stakes.end(), [&id](const Stake &s) { return s.id == id; });
        if (!kept) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // New stakes where they stand; changed rows in place.
    for (int i = 0; i < stakes.size(); ++i) {
        const Row fresh = rowFor(stakes[i]);
        const int at = indexOf(stakes[i].id);
        if (at < 0) {
            // Clamped so the insert position never lies past the end of the list.
            const int row = int(qMin<qsizetype>(i, m_rows.size()));
            beginInsertRows({}, row, row);
            m_rows.insert(row, fresh);
            endInsertRows();
            continue;
        }
        if (at != i && i < m_rows.size()) {
            // Qt's destination is the row the moved one lands before in the list as it was: moving
            // row 1 down to 3 passes 4, moving row 3 up to 1 passes 1.
            beginMoveRows({}, at, at, {}, at < i ? i + 1 : i);
            m_rows.move(at, i);
            endMoveRows();
        }
        // Found again because a move has changed the row's index.
        const int row = indexOf(stakes[i].id);
        // Only rows whose stake or flags differ emit, so a tick that changes no badge repaints
        // nothing.
        if (!(m_rows[row] == fresh)) {
            m_rows[row] = fresh;
            emit dataChanged(index(row), index(row));
        }
    }
    // Compared as a net size, so one removal and one insert in the same pass emit no countChanged.
    if (count() != countBefore)
        emit countChanged();
}

void ActiveStakesModel::refreshRow(const QString &stakeId)
{
    const int row = indexOf(stakeId);
    if (row < 0)
        return;
    // Built from the cached stake, so only the flags can differ.
    const Row fresh = rowFor(m_rows[row].stake);
    if (m_rows[row] == fresh)
        return;
    m_rows[row] = fresh;
    emit dataChanged(index(row), index(row));
}

void ActiveStakesModel::setEditingStakeId(const std::optional<QString> &stakeId)
{
    // Same id, or both unset: nothing to repaint.
    if (m_editingStakeId == stakeId)
        return;
    const std::optional<QString> before = m_editingStakeId;
    m_editingStakeId = stakeId;
    // The old row leaves editing and the new one enters it; an unset id or one not listed is
    // skipped.
    for (const auto &id : {before, stakeId}) {
        if (!id)
            continue;
        const int row = indexOf(*id);
        if (row >= 0)
            emit dataChanged(index(row), index(row), {EditingRole});
    }
}

int ActiveStakesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any child index has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ActiveStakesModel::data(const QModelIndex &index, int role) const
{
    // An invalid index, or one with a parent, gets an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case StakeIdRole:
        return row.stake.id;
    case AmountTextRole:
        return Money::dollars(row.stake.amountCents);
    case BadgeRole:
        return badgeText(row.linked, row.assigned);
    case IsTrialRole:
        return row.stake.isTrial;
    case LockedRole:
        return row.linked;
    case DateTextRole:
        // The stored time is turned to local time first, so the day shown is the user's.
        return QLocale().toString(row.stake.createdAt.toLocalTime().date(), QLocale::ShortFormat);
    case EditingRole:
        // An unset editing id equals no stake id, so no row is editing then.
        return m_editingStakeId == row.stake.id;
    case BusyRole:
        return row.busy;
    // A second request while one is under way would be refused: the
    // buttons say so before they are pressed.
    case SaveEnabledRole:
        return !row.busy;
    case RemoveEnabledRole:
        // Removing also needs the stake free of any running session.
        return !row.linked && !row.busy;
    default:
        return {};
    }
}

QHash<int, QByteArray> ActiveStakesModel::roleNames() const
{
    return {{StakeIdRole, "stakeId"}, {AmountTextRole, "amountText"}, {BadgeRole, "badge"},
        {IsTrialRole, "isTrial"}, {LockedRole, "locked"}, {DateTextRole, "dateText"},
        {EditingRole, "editing"}, {BusyRole, "busy"}, {SaveEnabledRole, "saveEnabled"},
        {RemoveEnabledRole, "removeEnabled"}};
}
