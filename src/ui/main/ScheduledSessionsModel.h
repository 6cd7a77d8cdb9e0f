#pragma once

#include "model/ScheduledSession.h"
#include "ui/main/SessionRows.h"

#include <QtQml/qqmlregistration.h>

class AppState;

// The scheduled sessions, in the order they were scheduled, each with the
// state of its window ("Pending" before it, "Active" in it, nothing after).
class ScheduledSessionsModel : public SESSION_ROWS(ScheduledSession)
{
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role
    {
        WindowStateRole = OwnRole,
        StartTextRole,
        EndTextRole,
        LengthTextRole,
    };

    explicit ScheduledSessionsModel(QObject *parent = nullptr);

    // "Active", "Pending" or nothing, at now.
    static QString windowState(const ScheduledSession &session, const QDateTime &now);

    // The row's "Cancel": a staked session in its window goes on unless the
    // user chooses "End Anyway".
    Q_INVOKABLE void cancelSession(const QString &id);

protected:
    QVariant ownData(const ScheduledSession &session, int role) const override;
    QHash<int, QByteArray> ownRoleNames() const override;

private:
    AppState &m_state;
};
