#pragma once

#include <QString>
#include <QtGlobal>

class StakeBook;

// What a session's stake stands at now. The money that moves at the
// session's end follows the stored stake, so what the user is told follows
// it too. The session's copy of its amount follows an edit (see
// StakeBook::stakeAmountChanged), yet a copy stored before that was so may
// still lag: it serves for a stake not stored here, and where no stake book
// is at hand.
struct SessionStakeAmount
{
    // 0 for a session without a stake.
    template <typename Session> static qint64 of(const Session &session, const StakeBook *stakes)
    {
        return session.isStaked() ? now(*session.stakeId, *session.stakeAmountCents, stakes) : 0;
    }

    static qint64 now(const QString &stakeId, qint64 sessionCopyCents, const StakeBook *stakes);
};
