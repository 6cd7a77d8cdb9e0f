#pragma once

#include <QString>
#include <QtGlobal>

class StakeBook;

// What a session's stake stands at now. An edit after the session took the
// stake changes the stored stake, not the session's copy of its amount, and
// the money that moves at the session's end follows the stored stake: what
// the user is told follows it too. The session's copy serves for a stake not
// stored here, and where no stake book is at hand.
struct SessionStakeAmount
{
    // 0 for a session without a stake.
    template <typename Session> static qint64 of(const Session &session, const StakeBook *stakes)
    {
        return session.isStaked() ? now(*session.stakeId, *session.stakeAmountCents, stakes) : 0;
    }

    static qint64 now(const QString &stakeId, qint64 sessionCopyCents, const StakeBook *stakes);
};
