#pragma once

#include "app/AppState.h"
#include "app/SessionStakeAmount.h"
#include "ui/main/SessionTexts.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

// What every list of sessions shows QML: how many rows it has.
class SessionRowsBase : public QAbstractListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;
    int count() const { return rowCount(); }

signals:
    void countChanged();
};

// The base each list model names in its declaration. moc reads no template:
// to it, and to the QML type information made from its output, a list derives
// from SessionRowsBase, whose metaobject SessionRows<Session> shares.
#ifdef Q_MOC_RUN
#define SESSION_ROWS(Session) SessionRowsBase
#else
#define SESSION_ROWS(Session) SessionRows<Session>
#endif

// A list model over one of AppState's session lists, rows identified by the
// sessions' ids. A new list changes rows (removed, inserted, changed), never
// resets them while the sessions that stay keep their order; the clock's
// tick only marks the rows' time-dependent roles changed.
template <typename Session> class SessionRows : public SessionRowsBase
{
public:
    // Roles every list has; each list numbers its own from OwnRole on.
    enum CommonRole
    {
        SessionIdRole = Qt::UserRole + 1,
        BlocklistsRole,
        // The stake badge's text, empty without a stake of at least a cent.
        StakeTextRole,
        OwnRole,
    };

    using SessionRowsBase::SessionRowsBase;

    QVariant data(const QModelIndex &index, int role) const final
    {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        const Session &session = m_sessions.at(index.row());
        switch (role) {
        case SessionIdRole:
            return session.id;
        case BlocklistsRole:
            return session.blocklists;
        case StakeTextRole:
            return SessionTexts::stakeBadge(session.stakeAmountCents);
        default:
            return ownData(session, role);
        }
    }

    QHash<int, QByteArray> roleNames() const final
    {
        QHash<int, QByteArray> names = ownRoleNames();
        names.insert(SessionIdRole, "sessionId");
        names.insert(BlocklistsRole, "blocklists");
        names.insert(StakeTextRole, "stakeText");
        return names;
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_sessions.size());
    }

    const QList<Session> &sessions() const { return m_sessions; }

    // The session with that id in list (the engine's, which is the truth
    // at the moment of a click), if any.
    static std::optional<Session> find(const QList<Session> &list, const QString &id)
    {
        for (const Session &session : list) {
            if (session.id == id)
                return session;
        }
        return std::nullopt;
    }

protected:
    // Shows what list() gives now and whenever changed is emitted; timeRoles
    // are read again at every tick of the clock.
    void follow(AppState &state, void (AppState::*changed)(), std::function<QList<Session>()> list,
        QList<int> timeRoles)
    {
        m_followedState = &state;
        setSessions(list());
        connect(&state, changed, this, [this, list] { setSessions(list()); });
        connect(&state, &AppState::nowChanged, this, [this, timeRoles] {
            if (!m_sessions.isEmpty())
                emit dataChanged(index(0), index(int(m_sessions.size()) - 1), timeRoles);
        });
    }

    virtual QVariant ownData(const Session &session, int role) const = 0;
    virtual QHash<int, QByteArray> ownRoleNames() const = 0;

    // A card's end, cancel or delete button: the session as it stands in
    // live (the engine's list, which may be a phase ahead of the rows) is
    // ended, after the "End Anyway" confirmation when needsConfirmation
    // says so for it. Declined, the session goes on.
    void endAfterConfirmation(const QList<Session> &live, const QString &id,
        const std::function<bool(const Session &)> &needsConfirmation,
        const std::function<void(const QString &)> &end)
    {
        const std::optional<Session> session = find(live, id);
        if (!session)
            return;
        if (needsConfirmation(*session)
            && !m_followedState->confirmEndStakedSession(
                SessionStakeAmount::of(*session, &m_followedState->stakeBook()), session->stakeIsTrial))
            return;
        end(id);
    }

private:
    void setSessions(const QList<Session> &next)
    {
        const int before = count();
        apply(next);
        if (count() != before)
            emit countChanged();
    }

    void apply(const QList<Session> &next)
    {
        QSet<QString> nextIds;
        for (const Session &session : next)
            nextIds.insert(session.id);
        for (qsizetype row = m_sessions.size() - 1; row >= 0; --row) {
            if (!nextIds.contains(m_sessions.at(row).id)) {
                beginRemoveRows(QModelIndex(), int(row), int(row));
                m_sessions.removeAt(row);
                endRemoveRows();
            }
        }

        // What stays must keep its order; a list in another order (never
        // made by the program) is taken whole.
        QStringList keptNow;
        for (const Session &session : m_sessions)
            keptNow.append(session.id);
        QStringList keptInNext;
        for (const Session &session : next) {
            if (keptNow.contains(session.id))
                keptInNext.append(session.id);
        }
        if (keptNow != keptInNext) {
            beginResetModel();
            m_sessions = next;
            endResetModel();
            return;
        }

        int row = 0;
        for (const Session &session : next) {
            if (row < m_sessions.size() && m_sessions.at(row).id == session.id) {
                if (!(m_sessions.at(row) == session)) {
                    m_sessions[row] = session;
                    emit dataChanged(index(row), index(row));
                }
            } else {
                beginInsertRows(QModelIndex(), row, row);
                m_sessions.insert(row, session);
                endInsertRows();
            }
            ++row;
        }
    }

    QList<Session> m_sessions;

    // The state followed, which asks the confirmations.
    AppState *m_followedState = nullptr;
};
