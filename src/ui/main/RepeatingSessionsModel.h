#pragma once

#include "model/RepeatingSession.h"
#include "ui/main/SessionRows.h"

#include <QtQml/qqmlregistration.h>

class AppState;

// The stored repeating sessions, in the order they were made, each marked
// while one of its windows runs.
class RepeatingSessionsModel final : public SessionRows<RepeatingSession>
{
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role
    {
        SessionIdRole = Qt::UserRole + 1,
        NameRole,
        IsActiveRole,
        TimeTextRole,
        DayChipsRole,
        BlocklistsRole,
        StakeTextRole,
    };

    explicit RepeatingSessionsModel(QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "Sun" ... "Sat", in the stored order of the days.
    static QStringList dayChips(const RepeatingSession &session);

    // The card's "Delete": a staked session in one of its windows goes on
    // unless the user chooses "End Anyway".
    Q_INVOKABLE void deleteSession(const QString &id);

private:
    AppState &m_state;
};
