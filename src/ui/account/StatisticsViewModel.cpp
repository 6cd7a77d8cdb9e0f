/*
 * Turns SessionHistory's counted figures into the texts, chart series and row models the
 * Statistics screen binds to. refresh is the only path. When the history reports no change, it
 * keeps what is shown, or shows placeholders until a first count is back. Otherwise it builds a
 * new Figures and the type and blocklist rows, and hands them to show, which emits figuresChanged
 * only when the figures differ.
 */
#include "ui/account/StatisticsViewModel.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "ui/UiContext.h"

#include <QLocale>

#include <algorithm>

namespace {

struct SessionType
{
    const char *key;
    const char *label;
    const char *colorKey;
};

// The order of the rows on screen. A type with no finished sessions still gets its row, with count
// 0.
constexpr SessionType kSessionTypes[] = {
    {"focus", "Focus", "primary"},
    {"scheduled", "Scheduled", "info"},
    {"repeating", "Repeating", "purple"},
    {"pomodoro", "Pomodoro", "danger"},
};

// A step of 1, 2 or 5 times a power of ten that splits 0…max into at most
// five parts.
qint64 niceStep(qint64 max)
{
    // Example: for max 7, steps 1 and 2 cover up to 5 and 10, so 2 is returned. For max 37, steps
    // up to 5 cover only 25, and 10 covers 50.
    for (qint64 magnitude = 1;; magnitude *= 10) {
        for (const qint64 factor : {1, 2, 5}) {
            if (factor * magnitude * 5 >= max)
                return factor * magnitude;
        }
    }
}

} // namespace

StatisticsViewModel::StatisticsViewModel(QObject *parent)
    : StatisticsViewModel(UiContext::app().appState(), parent)
{ }

StatisticsViewModel::StatisticsViewModel(AppState &appState, QObject *parent)
    : QObject(parent)
    , m_history(appState)
    , m_sessionTypes(new KeyedRowsModel({"key", "label", "colorKey", "count", "fraction"}, this))
    , m_blocklistUsage(new KeyedRowsModel({"name", "sessions"}, this))
{
    // Whatever AppState publishes, the figures are brought up to date; the
    // per-second tick shows what a synchronisation brought in, and a new day.
    // Each costs a look at the store's revisions until something changed.
    for (const auto signal : {&AppState::activeSessionsChanged, &AppState::scheduledSessionsChanged,
             &AppState::repeatingSessionsChanged, &AppState::pomodoroSessionsChanged,
             &AppState::blocklistsChanged, &AppState::activeStakesChanged, &AppState::currentUserChanged,
             &AppState::isAuthenticatedChanged})
        connect(&appState, signal, this, &StatisticsViewModel::refresh);
    connect(&appState, &AppState::nowChanged, this, &StatisticsViewModel::refresh);
    m_history.whenCounted(this, [this] { refresh(); });
    // The first refresh runs before synchronise, so the screen has figures, or the counting
    // placeholders, before the backend is asked.
    refresh();
    m_history.synchronise();
}

StatisticsViewModel::~StatisticsViewModel() = default;

QString StatisticsViewModel::formatMinutes(qint64 minutes)
{
    // Whole hours drop the minutes: 60 gives "1h", 75 gives "1h 15m", and 59 stays "59m".
    if (minutes > 59 && minutes % 60 == 0)
        return QStringLiteral("%1h").arg(minutes / 60);
    if (minutes > 59)
        return QStringLiteral("%1h %2m").arg(minutes / 60).arg(minutes % 60);
    return QStringLiteral("%1m").arg(minutes);
}

StatisticsViewModel::Figures StatisticsViewModel::countingFigures()
{
    // Only the six texts are set. The chart stays empty and every has-flag stays false, so no
    // section reads as empty.
    Figures figures;
    figures.isCounting = true;
    const QString counting = QString::fromUtf8(kCountingText);
    for (QString *text : {&figures.sessionsCompleted, &figures.totalFocusTime, &figures.completionRate,
             &figures.currentStreak, &figures.stakesReturned, &figures.stakesForfeited})
        *text = counting;
    return figures;
}

void StatisticsViewModel::show(const Figures &figures, const QList<KeyedRowsModel::Row> &typeRows,
    const QList<KeyedRowsModel::Row> &usageRows)
{
    // The row models are refilled on every call. Only figuresChanged is held back, when the new
    // figures equal the shown ones by the defaulted Figures comparison.
    m_sessionTypes->setRows(typeRows);
    m_blocklistUsage->setRows(usageRows);
    if (figures == m_figures)
        return;
    m_figures = figures;
    emit figuresChanged();
}

void StatisticsViewModel::refresh()
{
    // Nothing counted changed and the day is the same: nothing to draw anew.
    if (!m_history.update(kChartDays)) {
        // The history is being counted aside for the first time.
        if (!m_history.isCounted())
            show(countingFigures(), {}, {});
        // Once a count exists, an unchanged history leaves the last figures and rows as they are.
        return;
    }
    const SessionHistory::Figures &read = m_history.figures();
    Figures figures;
    figures.sessionsCompleted = QString::number(read.completedCount);
    figures.totalFocusTime = formatMinutes(read.completedMinutes);
    figures.completionRate = SessionHistory::formatPercent(read.completionRate);
    figures.currentStreak = QString::number(read.currentStreak) + QLatin1Char('d');
    figures.stakesReturned = SessionHistory::formatDollars(read.stakesReturnedCents);
    figures.stakesForfeited = SessionHistory::formatDollars(read.stakesForfeitedCents);

    const QList<DailyFocusMinutes> &days = read.days;
    qint64 highest = 0;
    const QLocale locale;
    // Each day adds one minute value and one label, empty on unlabelled days, so both lists match
    // read.days in length. hasChartData turns true on the first day with any minutes.
    for (qsizetype i = 0; i < days.size(); ++i) {
        const DailyFocusMinutes &day = days.at(i);
        figures.chartMinutes.append(double(day.minutes));
        highest = std::max(highest, day.minutes);
        if (day.minutes != 0)
            figures.hasChartData = true;
        // Every second day, counted back from today, which is always labelled.
        const bool labelled = (days.size() - 1 - i) % 2 == 0;
        figures.chartLabels.append(
            labelled ? locale.toString(day.date.date(), QStringLiteral("MMM d")) : QString());
    }
    // The axis is rounded up to whole steps: highest 37 gives step 10, 4 parts, axis 40 and 5
    // ticks. With no minutes at all, the axis and tick count stay 0.
    if (highest > 0) {
        const qint64 step = niceStep(highest);
        const qint64 parts = (highest + step - 1) / step;
        figures.chartAxisMax = int(step * parts);
        figures.chartTickCount = int(parts + 1);
    }

    const QMap<QString, qint64> &counts = read.sessionTypeCounts;
    // The total sums every key the history counted, not only the four listed types. A type absent
    // from counts reads as 0. Example: 3 focus sessions out of 4 give a fraction of 0.75.
    qint64 total = 0;
    for (const qint64 count : counts)
        total += count;
    figures.hasSessionTypes = total != 0;
    QList<KeyedRowsModel::Row> typeRows;
    for (const SessionType &type : kSessionTypes) {
        const qint64 count = counts.value(QLatin1String(type.key));
        typeRows.append({QLatin1String(type.key),
            {QLatin1String(type.key), QLatin1String(type.label), QLatin1String(type.colorKey),
                QString::number(count), total >= 1 ? double(count) / double(total) : 0.0}});
    }

    const QList<BlocklistUsage> &usage = read.blocklistUsage;
    // hasBlocklistUsage follows the whole list, while at most kUsageRows entries from its front
    // become rows, each keyed by the blocklist's name.
    figures.hasBlocklistUsage = !usage.isEmpty();
    QList<KeyedRowsModel::Row> usageRows;
    for (const BlocklistUsage &entry : usage.first(std::min<qsizetype>(usage.size(), kUsageRows)))
        usageRows.append({entry.name, {entry.name, QStringLiteral("%1 sessions").arg(entry.count)}});

    show(figures, typeRows, usageRows);
}
