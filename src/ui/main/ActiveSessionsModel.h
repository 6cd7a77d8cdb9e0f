#pragma once

#include "model/FocusSession.h"
#include "ui/main/SessionRows.h"

#include <QtQml/qqmlregistration.h>

class AppState;

// The running plain focus sessions, in the order they were started, with
// their countdowns; ending one early asks first when it is staked.
class ActiveSessionsModel : public SESSION_ROWS(FocusSession)
{
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role
    {
        RemainingTextRole = OwnRole,
        ProgressRole,
    };

    explicit ActiveSessionsModel(QObject *parent = nullptr);

    // "%d:%02d remaining" of the whole seconds left (0 once expired).
    static QString remainingText(const FocusSession &session, const QDateTime &now);

    // The card's "End Session": a staked session goes on unless the user
    // chooses "End Anyway".
    Q_INVOKABLE void endSession(const QString &id);

protected:
    QVariant ownData(const FocusSession &session, int role) const override;
    QHash<int, QByteArray> ownRoleNames() const override;

private:
    AppState &m_state;
};
