#pragma once

#include "model/ScheduledSession.h"
#include "ui/main/SessionRows.h"

#include <QtQml/qqmlregistration.h>

class AppState;

// The scheduled sessions, in the order they were scheduled, each with the
// state of its window ("Pending" before it, "Active" in it, nothing after).
class ScheduledSessionsModel final : public SessionRows<ScheduledSession>
{
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role
    {
        SessionIdRole = Qt::UserRole + 1,
        WindowStateRole,
        StartTextRole,
        EndTextRole,
        LengthTextRole,
        BlocklistsRole,
        StakeTextRole,
    };

    explicit ScheduledSessionsModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Active", "Pending" or nothing, at now.
    static QString windowState(const ScheduledSession &session, const QDateTime &now);

    // The row's "Cancel": a staked session in its window goes on unless the
    // user chooses "End Anyway".
    Q_INVOKABLE void cancelSession(const QString &id);

private:
    AppState &m_state;
};
