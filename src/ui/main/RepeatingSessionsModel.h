#pragma once

#include "model/RepeatingSession.h"
#include "ui/main/SessionRows.h"

#include <QtQml/qqmlregistration.h>

class AppState;

// The stored repeating sessions, in the order they were made, each marked
// while one of its windows runs.
class RepeatingSessionsModel : public SESSION_ROWS(RepeatingSession)
{
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role
    {
        NameRole = OwnRole,
        IsActiveRole,
        TimeTextRole,
        DayChipsRole,
    };

    explicit RepeatingSessionsModel(QObject *parent = nullptr);

    // "Sun" ... "Sat", in the stored order of the days.
    static QStringList dayChips(const RepeatingSession &session);

    // The card's "Delete": a staked session in one of its windows goes on
    // unless the user chooses "End Anyway".
    Q_INVOKABLE void deleteSession(const QString &id);

protected:
    QVariant ownData(const RepeatingSession &session, int role) const override;
    QHash<int, QByteArray> ownRoleNames() const override;

private:
    AppState &m_state;
};
