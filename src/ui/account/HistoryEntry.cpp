/*
 * Merges session records and finished stakes into one newest-first history list, and maps each
 * entry's status string to a title, amount sign and palette colour. buildHistoryEntries turns
 * every record into an entry, then adds each stake that no record already covers, then sorts by
 * date. historyPageCount turns an entry count into a page count. Each status lookup is a linear,
 * case-sensitive scan of a fixed table, and a status not in the table falls back to defaults.
 */
#include "ui/account/HistoryEntry.h"

#include "ui/account/WordCase.h"

#include <algorithm>

namespace {

struct StatusLook
{
    const char *status;
    const char *title;
    const char *sign;
    const char *color;
};

// Several raw statuses share one look: "returned" reads as "Session Completed" just like
// "completed", and "forfeited" reads like "quit_early".
constexpr StatusLook kLooks[] = {
    {"completed", "Session Completed", "+", "success"},
    {"returned", "Session Completed", "+", "success"},
    {"quit_early", "Session Quit Early", "-", "danger"},
    {"forfeited", "Session Quit Early", "-", "danger"},
    {"pomodoro_quit_early", "Pomodoro Session Quit Early", "-", "danger"},
    {"forfeited_abandoned", "Session Abandoned", "-", "danger"},
    {"pomodoro_penalty_free", "Pomodoro Session Ended Penalty-Free During Break", "~", "gray500"},
    {"cancelled", "Session Canceled", "~", "gray500"},
    {"removed", "Stake Removed", "~", "gray500"},
};

const StatusLook *lookOf(const QString &status)
{
    for (const StatusLook &look : kLooks) {
        if (status == QLatin1String(look.status))
            return &look;
    }
    return nullptr;
}

// The only word breaks handed to capitaliseWords are space, tab, newline and carriage return.
bool isWordBreak(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r');
}

QDateTime recordDate(const SessionHistoryRecord &record)
{
    // A session with no end time is dated by its start.
    return record.endedAt.value_or(record.startedAt);
}

} // namespace

QString HistoryEntry::title() const
{
    if (const StatusLook *look = lookOf(status))
        return QString::fromLatin1(look->title);
    // A status not in the table is shown as its own text, passed to capitaliseWords with the
    // breaks above.
    return capitaliseWords(status, isWordBreak);
}

QString HistoryEntry::amountSign() const
{
    const StatusLook *look = lookOf(status);
    return QString::fromLatin1(look ? look->sign : "~");
}

QString HistoryEntry::statusColor() const
{
    const StatusLook *look = lookOf(status);
    return QString::fromLatin1(look ? look->color : "gray500");
}

QList<HistoryEntry> buildHistoryEntries(
    const QList<SessionHistoryRecord> &records, const QList<Stake> &stakes)
{
    QList<HistoryEntry> entries;
    entries.reserve(records.size() + stakes.size());
    for (const SessionHistoryRecord &record : records) {
        entries.append({QStringLiteral("session-") + record.id, recordDate(record), record.stakeAmountCents,
            record.status, record.stakeIsTrial, record});
    }

    for (const Stake &stake : stakes) {
        // Authorized stakes are still open, so they never appear in the history.
        if (stake.status == StakeStatus::Authorized)
            continue;
        const QDateTime date = stake.resolvedAt.value_or(stake.createdAt);
        // A stake is dropped when any record has the same cents and a date within the window
        // either way. With a 60-second window, a record ending 12:00:00 hides a same-amount stake
        // resolved 12:00:30 but not one resolved 12:01:30. Every record is checked, so one record
        // can hide several stakes.
        const bool coveredByRecord = std::any_of(records.begin(), records.end(), [&](const auto &record) {
            return record.stakeAmountCents == stake.amountCents
                && qAbs(recordDate(record).msecsTo(date)) < HistoryEntry::kDuplicateWindowSeconds * 1000;
        });
        if (coveredByRecord)
            continue;
        entries.append({QStringLiteral("stake-") + stake.id, date, stake.amountCents, stake.status.rawValue(),
            stake.isTrial, stake});
    }

    // A stable sort keeps entries with equal dates in input order, so sessions stay ahead of
    // stakes.
    std::stable_sort(entries.begin(), entries.end(),
        [](const HistoryEntry &a, const HistoryEntry &b) { return a.date > b.date; });
    return entries;
}

int historyPageCount(qsizetype count)
{
    // Ceiling division with a floor of one page. With a page size of 10: 0 entries give 1 page, 10
    // give 1, and 11 give 2.
    const qsizetype pages = (count + HistoryEntry::kPageSize - 1) / HistoryEntry::kPageSize;
    return int(qMax<qsizetype>(1, pages));
}
