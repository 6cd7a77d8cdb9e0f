/*
 * Turns finished session records and stakes into one newest-first list of history entries, and
 * gives each entry its title, sign and colour from its status. The look of a status comes from the
 * kLooks table by exact match on the status string; a status not in it is shown by its own words,
 * capitalised, with "~" and "gray500". buildHistoryEntries appends every record, then every stake
 * that is neither authorised nor within the duplicate window of a record of the same amount, and
 * stable-sorts the lot by date.
 */
#include "app/HistoryEntry.h"

#include "app/WordCase.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace {

struct StatusLook
{
    const char *status;
    const char *title;
    const char *sign;
    const char *color;
};

// Several statuses share one look: "completed" and "returned" both read as a completed session
// with "+", and "quit_early" and "forfeited" both read as quit early with "-".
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

bool isWordBreak(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')
        || c == QLatin1Char('\r');
}

// A record that has no end yet is dated by its start, both when listed and when matched against
// stakes.
QDateTime recordDate(const SessionHistoryRecord &record)
{
    return record.endedAt.value_or(record.startedAt);
}

} // namespace

QString HistoryEntry::title() const
{
    if (const StatusLook *look = lookOf(status))
        return QString::fromLatin1(look->title);
    // A status not in the table is passed to capitaliseWords, with space, tab, newline and return
    // as the word breaks.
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

    // The records' dates by amount, in order: a stake is looked up among
    // those of its amount, not against every record (thousands of each).
    QHash<qint64, std::vector<qint64>> datesByAmount;
    for (const SessionHistoryRecord &record : records)
        datesByAmount[record.stakeAmountCents].push_back(recordDate(record).toMSecsSinceEpoch());
    for (auto &dates : datesByAmount)
        std::sort(dates.begin(), dates.end());
    constexpr qint64 kWindow = HistoryEntry::kDuplicateWindowSeconds * 1000;
    for (const Stake &stake : stakes) {
        if (stake.status == StakeStatus::Authorized)
            continue;
        // A stake is dated by its resolution, or by its creation while it has none.
        const QDateTime date = stake.resolvedAt.value_or(stake.createdAt);
        const auto dates = datesByAmount.constFind(stake.amountCents);
        if (dates != datesByAmount.cend()) {
            // The first record date after date − window, when it is before
            // date + window (both strictly).
            const qint64 at = date.toMSecsSinceEpoch();
            // Example with the 60 000 ms window: a stake at 100 000 ms and record dates {30 000,
            // 170 000}. upper_bound of 40 000 finds 170 000, which is not under 160 000, so the
            // stake is listed. A record exactly 60 s away on either side does not count as a
            // match.
            const auto near = std::upper_bound(dates->begin(), dates->end(), at - kWindow);
            if (near != dates->end() && *near < at + kWindow)
                continue;
        }
        entries.append({QStringLiteral("stake-") + stake.id, date, stake.amountCents, stake.status.rawValue(),
            stake.isTrial, stake});
    }

    std::stable_sort(entries.begin(), entries.end(),
        [](const HistoryEntry &a, const HistoryEntry &b) { return a.date > b.date; });
    return entries;
}

int historyPageCount(qsizetype count)
{
    // Ceiling division: 31 entries at 15 a page give (31 + 14) / 15 = 3 pages; 0 entries give 0,
    // which is raised to 1.
    const qsizetype pages = (count + HistoryEntry::kPageSize - 1) / HistoryEntry::kPageSize;
    return int(qMax<qsizetype>(1, pages));
}
