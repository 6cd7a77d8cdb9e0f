#pragma once

#include "model/PomodoroSession.h"
#include "ui/main/SessionRows.h"

#include <QtQml/qqmlregistration.h>

// The running pomodoros (active ones, in the list's order), each with its
// phase, countdown, progress, cycle dots and end button.
class PomodoroSessionsModel : public SESSION_ROWS(PomodoroSession)
{
    Q_OBJECT
    QML_ELEMENT

public:
    enum Role
    {
        IsWorkPhaseRole = OwnRole,
        PhaseLabelRole,
        CycleTextRole,
        CountdownRole,
        ProgressRole,
        CycleDotsRole,
        IsPenaltyFreeEndRole,
        EndLabelRole,
    };
    // How a cycle's dot is drawn.
    enum CycleDot
    {
        DotDone, // the phase colour
        DotCurrent, // the phase colour at half opacity
        DotAhead, // grey
    };
    Q_ENUM(CycleDot)

    explicit PomodoroSessionsModel(QObject *parent = nullptr);

    // Ending in a break is penalty-free after the last work phase, and in
    // earlier breaks when the session has penalty-free breaks.
    static bool isPenaltyFreeEnd(const PomodoroSession &session);
    static bool needsEndConfirmation(const PomodoroSession &session);
    static QVariantList cycleDots(const PomodoroSession &session);

    // The card's end button. Whether the end is penalty-free is decided by
    // the session as it stands at the click, not as the card last drew it:
    // a phase may have changed in between.
    Q_INVOKABLE void endPomodoro(const QString &id);

protected:
    QVariant ownData(const PomodoroSession &session, int role) const override;
    QHash<int, QByteArray> ownRoleNames() const override;

private:
    AppState &m_state;
};
