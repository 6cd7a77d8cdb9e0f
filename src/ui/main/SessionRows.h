#pragma once

#include "app/AppState.h"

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

// A list model over one of AppState's session lists, rows identified by the
// sessions' ids. A new list changes rows (removed, inserted, changed), never
// resets them while the sessions that stay keep their order; the clock's
// tick only marks the rows' time-dependent roles changed.
template <typename Session>
class SessionRows : public SessionRowsBase
{
public:
    using SessionRowsBase::SessionRowsBase;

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
        setSessions(list());
        connect(&state, changed, this, [this, list] { setSessions(list()); });
        connect(&state, &AppState::nowChanged, this, [this, timeRoles] {
            if (!m_sessions.isEmpty())
                emit dataChanged(index(0), index(int(m_sessions.size()) - 1), timeRoles);
        });
    }

    const Session &sessionAt(const QModelIndex &index) const { return m_sessions.at(index.row()); }
    bool isValid(const QModelIndex &index) const
    {
        return checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid);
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
};
