/*
 * A stake's amount now: the stored stake's amount, else the session's own copy.
 */
#include "app/SessionStakeAmount.h"

#include "app/StakeBook.h"

qint64 SessionStakeAmount::now(const QString &stakeId, qint64 sessionCopyCents, const StakeBook *stakes)
{
    const std::optional<Stake> stored = stakes ? stakes->stake(stakeId) : std::nullopt;
    return stored ? stored->amountCents : sessionCopyCents;
}
