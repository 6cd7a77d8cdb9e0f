/*
 * Tests the figures derived from stored session history and stakes: local day keys, streaks, daily
 * focus minutes, completion rate, stake sums, session-type and blocklist counts, and formatted
 * texts. Each test sets the process time zone through TZ and tzset, stores records through the
 * standard test defaults, and fixes Clock. It then builds the StatisticsService lazily with
 * figures(), so that the service sees what was stored. tzset is interposed to count how often the
 * C library re-reads the zone, which lets a streak's cost be measured. init remembers TZ and
 * cleanup restores it along with the clock, service, storage and defaults.
 */
#include "model/HistoryTally.h"
#include "model/JsonCodec.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <dlfcn.h>

#include <atomic>
#include <ctime>
#include <memory>

namespace {

// How often the C library was asked to read the time zone again.
std::atomic<int> g_zoneReads {0};

} // namespace

// Counts, then reads the zone as the C library would have.
extern "C" void tzset()
{
    // Only totals taken before and after a count are compared, so relaxed ordering is enough for
    // the counter.
    g_zoneReads.fetch_add(1, std::memory_order_relaxed);
    // RTLD_NEXT finds the tzset that this definition hides. The lookup runs once, at the first
    // call, through a static local.
    static const auto next = reinterpret_cast<void (*)()>(dlsym(RTLD_NEXT, "tzset"));
    // Forwarding keeps the zone change in effect; without it, setting TZ would never reach the C
    // library.
    next();
}

// Local times in these tables are written "yyyy-MM-dd HH:mm" in the row's
// time zone; the time zone is set for the process (TZ + tzset) per row.
class TestStatistics : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void dayKey_data();
    void dayKey();
    void streak_data();
    void streak();
    void aLongStreakDoesNotReadTheZoneAgainPerDay();
    void aStreakCountedAheadHoldsOnlyForItsSpan();
    void dailyFocusMinutes_data();
    void dailyFocusMinutes();
    void completionAndSelections();
    void stakeSums_data();
    void stakeSums();
    void sessionTypeCounts();
    void blocklistUsage_data();
    void blocklistUsage();
    void texts_data();
    void texts();
    void unreadableListsCountAsEmpty();
    void figuresAreCountedAsideOnly();

private:
    // Sets TZ and calls tzset in that order, because the C library keeps its cached zone until
    // tzset is called.
    void setZone(const QByteArray &zone);
    // The format carries no offset, so the text is read as local time in the zone that setZone
    // set.
    static QDateTime local(const QString &text);
    // By default a record is a completed focus session of 25 minutes with no blocklists.
    static SessionHistoryRecord record(const QString &startedAt, const QString &status = "completed",
        qint64 minutes = 25, const QString &type = "focus", const QStringList &blocklists = {});
    static void storeHistory(const QList<SessionHistoryRecord> &records);
    static void storeStakes(const QList<Stake> &stakes);
    // The figures of the local store, as a run of the program shows them.
    StatisticsService &figures();

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<StatisticsService> m_figures;
    // The previous TZ value together with whether it was set at all, so cleanup can tell an unset
    // variable from an empty one.
    QByteArray m_oldZone;
    bool m_hadZone = false;
};

void TestStatistics::init()
{
    // Saved before any test row changes TZ.
    m_hadZone = qEnvironmentVariableIsSet("TZ");
    m_oldZone = qgetenv("TZ");
    m_home = std::make_unique<TempHome>();
    TestDefaults::reset();
}

void TestStatistics::cleanup()
{
    // The service is released before the storage because it was built over a reference to that
    // storage.
    Clock::reset();
    m_figures.reset();
    m_storage.reset();
    TestDefaults::reset();
    m_home.reset();
    if (m_hadZone)
        qputenv("TZ", m_oldZone);
    else
        qunsetenv("TZ");
    // After TZ is restored, tzset makes the C library drop the last row's zone; the call also
    // passes through the counting tzset.
    tzset();
}

StatisticsService &TestStatistics::figures()
{
    // Built on first use, after the test has set the zone and stored data. Later calls return the
    // same service, so stores made after that point must be picked up by the service itself.
    if (!m_figures) {
        m_storage = std::make_unique<StorageService>(TestDefaults::standard());
        m_figures = std::make_unique<StatisticsService>(*m_storage);
    }
    return *m_figures;
}

void TestStatistics::setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

QDateTime TestStatistics::local(const QString &text)
{
    const QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
    // A malformed table entry would give an invalid time; Q_ASSERT catches it only in builds where
    // asserts are enabled.
    Q_ASSERT(time.isValid());
    return time;
}

SessionHistoryRecord TestStatistics::record(const QString &startedAt, const QString &status, qint64 minutes,
    const QString &type, const QStringList &blocklists)
{
    // The counter is shared across every test in the process, so each record id is distinct. The
    // first call yields 00000000-0000-4000-8000-000000000001, because the number is padded to 12
    // decimal digits. Distinct ids keep the record-list comparisons meaningful.
    static int next = 0;
    SessionHistoryRecord r;
    r.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(++next, 12, 10, QLatin1Char('0'));
    r.userId = QStringLiteral("local");
    r.sessionType = type;
    r.startedAt = local(startedAt);
    r.durationMinutes = minutes;
    r.status = status;
    r.blocklists = blocklists;
    return r;
}

void TestStatistics::storeHistory(const QList<SessionHistoryRecord> &records)
{
    // A temporary StorageService writes to the same standard defaults that figures() reads. If the
    // save fails, QVERIFY marks the test failed but returns only from this helper.
    QVERIFY(StorageService(TestDefaults::standard()).saveSessionHistory(records));
}

void TestStatistics::storeStakes(const QList<Stake> &stakes)
{
    // Writes the JSON list straight into the defaults under the stakes key, without going through
    // StorageService.
    TestDefaults::standard().setData(
        QStringLiteral("tessarwind.stakes"), QJsonDocument(JsonCodec::listToJson(stakes)).toJson());
}

// Worked rows: 23:30 UTC on 7 March is 00:30 on 8 March in Berlin (UTC+1), and 03:30 UTC on 8
// March is 22:30 on 7 March in New York (UTC−5). In July Berlin is UTC+2, so 22:30 UTC becomes
// 00:30 on 2 July. The year 999 must be padded to four digits.
void TestStatistics::dayKey_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("utc");
    QTest::addColumn<QString>("key");
    QTest::addRow("utc") << QByteArray("UTC") << "2024-03-07T23:30:00Z"
                         << "2024-03-07";
    QTest::addRow("east of utc: next day") << QByteArray("Europe/Berlin") << "2024-03-07T23:30:00Z"
                                           << "2024-03-08";
    QTest::addRow("west of utc: same day") << QByteArray("America/New_York") << "2024-03-08T03:30:00Z"
                                           << "2024-03-07";
    QTest::addRow("summer time") << QByteArray("Europe/Berlin") << "2024-07-01T22:30:00Z"
                                 << "2024-07-02";
    QTest::addRow("padded") << QByteArray("UTC") << "0999-01-02T00:00:00Z"
                            << "0999-01-02";
}

void TestStatistics::dayKey()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, utc);
    QFETCH(QString, key);
    setZone(zone);
    // dayKey receives a UTC instant, and its key follows the process zone set just above.
    QCOMPARE(StatisticsService::dayKey(QDateTime::fromString(utc, Qt::ISODate)), key);
}

void TestStatistics::streak_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QStringList>("completed");
    QTest::addColumn<QStringList>("others"); // started at these times, "cancelled"
    QTest::addColumn<int>("streak");

    const QByteArray utc("UTC"), berlin("Europe/Berlin");
    // With no history there is no streak.
    QTest::addRow("empty") << utc << "2024-05-10 12:00" << QStringList {} << QStringList {} << 0;
    QTest::addRow("today, yesterday, the day before")
        << utc << "2024-05-10 12:00"
        << QStringList {"2024-05-10 09:00", "2024-05-09 09:00", "2024-05-08 22:00"} << QStringList {} << 3;
    // Counting stops at the first day with no completed session, here 8 May, so 7 May is not
    // reached.
    QTest::addRow("a gap ends the streak")
        << utc << "2024-05-10 12:00"
        << QStringList {"2024-05-10 09:00", "2024-05-09 09:00", "2024-05-07 09:00"} << QStringList {} << 2;
    // A streak still counts when today has no completed session yet, starting from yesterday.
    QTest::addRow("none today: counts from yesterday")
        << utc << "2024-05-10 12:00" << QStringList {"2024-05-09 09:00", "2024-05-08 09:00"} << QStringList {}
        << 2;
    // When neither today nor yesterday has a completed session, the streak is 0 however long the
    // older run is.
    QTest::addRow("latest two days ago")
        << utc << "2024-05-10 12:00" << QStringList {"2024-05-08 09:00", "2024-05-07 09:00"} << QStringList {}
        << 0;
    QTest::addRow("several on one day count once")
        << utc << "2024-05-10 12:00"
        << QStringList {"2024-05-10 09:00", "2024-05-10 10:00", "2024-05-09 01:00"} << QStringList {} << 2;
    // The cancelled session today does not count, so counting starts at yesterday and finds one
    // day.
    QTest::addRow("only completed sessions count")
        << utc << "2024-05-10 12:00" << QStringList {"2024-05-09 09:00"} << QStringList {"2024-05-10 09:00"}
        << 1;
    // At 00:20 on 10 May there is nothing today, and the session started at 23:50 counts for 9
    // May, yesterday.
    QTest::addRow("started 23:50, counts for that day")
        << utc << "2024-05-10 00:20" << QStringList {"2024-05-09 23:50"} << QStringList {} << 1;
    // 00:10 in Berlin is 22:10 UTC on 9 May, yet it counts for the local day 10 May.
    QTest::addRow("local midnight, not utc")
        << berlin << "2024-05-10 00:30" << QStringList {"2024-05-10 00:10"} << QStringList {} << 1;
    // Steps are 86 400 seconds of elapsed time. The day the clocks go forward
    // has 23 hours: a step from just after midnight jumps over it.
    QTest::addRow("spring forward: 23-hour day jumped over")
        << berlin << "2024-04-01 00:30" << QStringList {"2024-03-31 12:00"} << QStringList {} << 0;
    // From 00:30 CEST on 1 April (22:30 UTC on 31 March), one step back is 22:30 UTC on 30 March,
    // which is 23:30 CET on the 30th. So 31 March is never visited: the row above finds nothing
    // today or yesterday, and here only today counts.
    QTest::addRow("spring forward: chain broken at the short day")
        << berlin << "2024-04-01 00:30" << QStringList {"2024-04-01 00:10", "2024-03-31 12:00"}
        << QStringList {} << 1;
    // The same step lands on 30 March, so that day's session extends today's to 2.
    QTest::addRow("spring forward: the step lands on the day before")
        << berlin << "2024-04-01 00:30" << QStringList {"2024-04-01 00:10", "2024-03-30 12:00"}
        << QStringList {} << 2;
    // From noon (10:00 UTC), one step back is 12:00 CEST on 31 March and the next is 11:00 CET on
    // 30 March, so all three days are reached.
    QTest::addRow("spring forward: later in the day it is reached")
        << berlin << "2024-04-01 12:00"
        << QStringList {"2024-04-01 10:00", "2024-03-31 12:00", "2024-03-30 12:00"} << QStringList {} << 3;
    // The day the clocks go back has 25 hours: a step from late that day
    // lands on the same day again, which then counts twice.
    QTest::addRow("fall back: 25-hour day counted twice")
        << berlin << "2024-10-27 23:30" << QStringList {"2024-10-27 10:00"} << QStringList {} << 2;
    // In the row above, 23:30 CET on 27 October is 22:30 UTC, and a step back is 00:30 CEST on the
    // same 27th. Here noon is 11:00 UTC, and a step back is 13:00 CEST on the 26th, which has no
    // session.
    QTest::addRow("fall back: earlier that day counted once")
        << berlin << "2024-10-27 12:00" << QStringList {"2024-10-27 10:00"} << QStringList {} << 1;
}

// History is stored before the clock is set, and the service is built in figures() only after
// both.
void TestStatistics::streak()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, now);
    QFETCH(QStringList, completed);
    QFETCH(QStringList, others);
    QFETCH(int, streak);
    setZone(zone);
    QList<SessionHistoryRecord> history;
    for (const QString &start : completed)
        history.append(record(start));
    for (const QString &start : others)
        history.append(record(start, "cancelled"));
    storeHistory(history);
    Clock::setNow(local(now));
    QCOMPARE(figures().currentStreak(), streak);
}

// A streak of years is a few thousand steps back: each reading the zone
// from disk again held the window for a noticeable time.
void TestStatistics::aLongStreakDoesNotReadTheZoneAgainPerDay()
{
    setZone("Europe/Berlin");
    const QDateTime now = local("2024-05-10 12:00");
    // Each record starts at 11:00 local time on successive days going back from today, so the
    // streak equals the number of days.
    const auto zoneReadsForAStreakOf = [&](int days) {
        QList<SessionHistoryRecord> history;
        for (int day = 0; day < days; ++day)
            history.append(record(now.addDays(-day).addSecs(-3600).toString("yyyy-MM-dd HH:mm")));
        // A HistoryTally built directly, without the service or storage, so the zone reads counted
        // are those of the streak alone.
        const HistoryTally tally(history, {});
        const int before = g_zoneReads.load();
        const int streak = tally.currentStreak(now).value;
        const int reads = g_zoneReads.load() - before;
        return std::pair {streak, reads};
    };
    const auto [shortStreak, shortReads] = zoneReadsForAStreakOf(3);
    const auto [longStreak, longReads] = zoneReadsForAStreakOf(1500);
    QCOMPARE(shortStreak, 3);
    QCOMPARE(longStreak, 1500);
    // Equal counts for 3 and 1500 days show that zone reads do not grow with the length of the
    // streak.
    QCOMPARE(longReads, shortReads);
}

// The streak counted ahead with the tally (off the main thread) answers
// only inside the span it holds for; on either side of it, and after a
// change of daylight-saving time, the answer is the one counted afresh.
void TestStatistics::aStreakCountedAheadHoldsOnlyForItsSpan()
{
    // Noon on 31 March, the day Berlin changes to summer time, so the span's edges and the later
    // asked times fall across the change.
    setZone("Europe/Berlin");
    const QDateTime now = local("2024-03-31 12:00");
    QList<SessionHistoryRecord> history;
    // Records fill the 39 days before now; 31 March itself has none.
    for (int day = 1; day < 40; ++day)
        history.append(record(now.addDays(-day).toString("yyyy-MM-dd HH:mm")));
    // A record after now, so the answer asked two days later differs from the one at now.
    history.append(record("2024-04-01 00:30"));
    HistoryTally ahead(history, {});
    ahead.countStreak(now);
    // This tally never counts ahead; it is the reference each answer is compared with.
    const HistoryTally fresh(history, {});
    const auto span = fresh.currentStreak(now);
    // Asks at now, just inside and just outside each edge of the span, and well outside it on both
    // sides, comparing the value and both edges each time.
    for (const QDateTime &asked : {now, span.validFrom, span.validFrom.addMSecs(-1),
             span.validUntil.addMSecs(-1), span.validUntil, now.addDays(2), now.addDays(-3)}) {
        const auto counted = ahead.currentStreak(asked);
        const auto expected = fresh.currentStreak(asked);
        QCOMPARE(counted.value, expected.value);
        QCOMPARE(counted.validFrom, expected.validFrom);
        QCOMPARE(counted.validUntil, expected.validUntil);
    }
}

void TestStatistics::dailyFocusMinutes_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("now");
    QTest::addColumn<int>("days");
    // Records as "local start|status|minutes".
    QTest::addColumn<QStringList>("history");
    // Each expected day as its start in UTC and its minutes, oldest first.
    QTest::addColumn<QStringList>("starts");
    QTest::addColumn<QList<qint64>>("minutes");

    const QByteArray utc("UTC"), berlin("Europe/Berlin");
    // Zero days yields an empty chart even when there is history.
    QTest::addRow("none") << utc << "2024-05-10 12:00" << 0 << QStringList {"2024-05-10 08:00|completed|40"}
                          << QStringList {} << QList<qint64> {};
    QTest::addRow("negative") << utc << "2024-05-10 12:00" << -3 << QStringList {} << QStringList {}
                              << QList<qint64> {};
    // One day covers only today, so yesterday's 15 minutes are left out.
    QTest::addRow("today only") << utc << "2024-05-10 12:00" << 1
                                << QStringList {"2024-05-10 08:00|completed|40",
                                       "2024-05-09 08:00|completed|15"}
                                << QStringList {"2024-05-10T00:00:00Z"} << QList<qint64> {40};
    // 8 May has 0 because 7 May 23:59 lies before the chart. 9 May has 15 + 30 = 45 because the
    // quit_early 60 is excluded. 10 May has 40 because the active session and the one starting on
    // 11 May are not counted.
    QTest::addRow("sums per day, completed only")
        << utc << "2024-05-10 12:00" << 3
        << QStringList {"2024-05-10 08:00|completed|40", "2024-05-09 08:00|completed|15",
               "2024-05-09 23:50|completed|30", "2024-05-09 10:00|quit_early|60",
               "2024-05-10 11:00|active|60", "2024-05-07 23:59|completed|99", "2024-05-11 00:00|completed|5"}
        << QStringList {"2024-05-08T00:00:00Z", "2024-05-09T00:00:00Z", "2024-05-10T00:00:00Z"}
        << QList<qint64> {0, 45, 40};
    // Berlin in May is UTC+2, so each local day starts at 22:00 UTC the day before, and 00:30 on
    // 10 May belongs to the second slot.
    QTest::addRow("local days") << berlin << "2024-05-10 12:00" << 2
                                << QStringList {"2024-05-10 00:30|completed|20"}
                                << QStringList {"2024-05-08T22:00:00Z", "2024-05-09T22:00:00Z"}
                                << QList<qint64> {0, 20};
    // Calendar days, whatever their length.
    QTest::addRow("spring forward") << berlin << "2024-04-01 12:00" << 3
                                    << QStringList {"2024-03-31 23:30|completed|10",
                                           "2024-03-31 03:30|completed|5"}
                                    << QStringList {"2024-03-29T23:00:00Z", "2024-03-30T23:00:00Z",
                                           "2024-03-31T22:00:00Z"}
                                    << QList<qint64> {0, 15, 0};
    // In the spring row above, 31 March starts at 23:00 UTC on the 30th and lasts until 22:00 UTC,
    // so both of its sessions add up to 15. Here 27 October runs from 22:00 UTC on the 26th to
    // 23:00 UTC on the 27th and holds 10 + 7.
    QTest::addRow("fall back") << berlin << "2024-10-28 00:30" << 2
                               << QStringList {"2024-10-27 23:30|completed|10",
                                      "2024-10-27 02:30|completed|7"}
                               << QStringList {"2024-10-26T22:00:00Z", "2024-10-27T23:00:00Z"}
                               << QList<qint64> {17, 0};
    // The clocks once went forward at midnight here: that day starts at 01:00.
    QTest::addRow("day without a midnight")
        << QByteArray("America/Sao_Paulo") << "2018-11-05 12:00" << 2
        << QStringList {"2018-11-04 01:30|completed|12"}
        << QStringList {"2018-11-04T03:00:00Z", "2018-11-05T02:00:00Z"} << QList<qint64> {12, 0};
    // Samoa went from 29 to 31 December 2011: 30 December is no day there.
    QTest::addRow("skipped calendar day")
        << QByteArray("Pacific/Apia") << "2011-12-31 12:00" << 3
        << QStringList {"2011-12-29 20:00|completed|10", "2011-12-31 08:00|completed|20"}
        << QStringList {"2011-12-28T10:00:00Z", "2011-12-29T10:00:00Z", "2011-12-30T10:00:00Z"}
        << QList<qint64> {0, 10, 20};
}

// Each table line splits on '|' into start, status and minutes. Chart dates are compared in UTC so
// that rows can name each day's start as an instant. In the Samoa row the third slot starts at
// 10:00 UTC on 30 December, which is midnight on 31 December at UTC+14.
void TestStatistics::dailyFocusMinutes()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, now);
    QFETCH(int, days);
    QFETCH(QStringList, history);
    QFETCH(QStringList, starts);
    QFETCH(QList<qint64>, minutes);
    setZone(zone);
    QList<SessionHistoryRecord> records;
    for (const QString &line : history) {
        const QStringList parts = line.split(u'|');
        records.append(record(parts[0], parts[1], parts[2].toLongLong()));
    }
    storeHistory(records);
    Clock::setNow(local(now));

    const QList<DailyFocusMinutes> chart = figures().dailyFocusMinutes(days);
    // The chart must have exactly one entry per expected day, oldest first; the loop then checks
    // each day's start and minutes.
    QCOMPARE(chart.size(), starts.size());
    for (qsizetype i = 0; i < chart.size(); ++i) {
        QCOMPARE(chart[i].date.toUTC(), QDateTime::fromString(starts[i], Qt::ISODate));
        QCOMPARE(chart[i].minutes, minutes[i]);
    }
}

void TestStatistics::completionAndSelections()
{
    setZone("UTC");
    Clock::setNow(local("2024-05-10 12:00"));
    StatisticsService &stats = figures();
    // With nothing stored, the rate and streak are 0 and there are no blocklists, but the chart
    // still has one entry for each of the 14 days.
    QCOMPARE(stats.completionRate(), 0.0);
    QCOMPARE(stats.currentStreak(), 0);
    QCOMPARE(stats.dailyFocusMinutes(14).size(), 14);
    QVERIFY(stats.blocklistUsage().isEmpty());

    const auto completed = record("2024-05-10 08:00", "completed");
    const auto cancelled = record("2024-05-09 08:00", "cancelled");
    const auto active = record("2024-05-10 11:00", "active");
    // 16 days before 10 May lies outside the 14-day chart, so old adds to no charted day.
    const auto old = record("2024-04-24 08:00", "completed"); // 16 days ago: in no chart day
    storeHistory({completed, cancelled});
    // One completed out of two finished gives 0.5. The active record added next changes neither
    // count, and it is absent from finishedRecords.
    QCOMPARE(stats.completionRate(), 0.5);
    storeHistory({completed, active, cancelled});
    QCOMPARE(stats.completionRate(), 0.5);
    QCOMPARE(stats.finishedRecords(), (QList<SessionHistoryRecord> {completed, cancelled}));

    // Status texts compare exactly.
    const auto shouting = record("2024-05-10 09:00", "Completed");
    // "Completed" does not match "completed": with old and completed as the two completed records,
    // 0.5 needs four finished ones, made up by cancelled and the shouting record.
    storeHistory({old, completed, active, cancelled, shouting});
    QCOMPARE(stats.completedRecords(), (QList<SessionHistoryRecord> {old, completed}));
    QCOMPARE(stats.completionRate(), 0.5);
    qint64 charted = 0;
    for (const DailyFocusMinutes &day : stats.dailyFocusMinutes(14))
        charted += day.minutes;
    // Only completed's 25 minutes are charted: old is out of range and the shouting record is not
    // completed.
    QCOMPARE(charted, completed.durationMinutes);
}

void TestStatistics::stakeSums_data()
{
    QTest::addColumn<QStringList>("stakes"); // "status|cents|trial"
    QTest::addColumn<qint64>("returned");
    QTest::addColumn<qint64>("forfeited");
    QTest::addRow("none") << QStringList {} << qint64(0) << qint64(0);
    // Returned is 100 + 200 + 400 = 700 from returned, removed and cancelled. Forfeited is 800 +
    // 1600 = 2400 from both forfeited statuses. Authorized adds to neither.
    QTest::addRow("every status") << QStringList {"returned|100|0", "removed|200|0", "cancelled|400|0",
        "forfeited|800|0", "forfeited_abandoned|1600|0", "authorized|3200|0"}
                                  << qint64(700) << qint64(2400);
    QTest::addRow("trial stakes never count")
        << QStringList {"returned|100|1", "forfeited|200|1", "returned|5|0"} << qint64(5) << qint64(0);
}

void TestStatistics::stakeSums()
{
    QFETCH(QStringList, stakes);
    QFETCH(qint64, returned);
    QFETCH(qint64, forfeited);
    QList<Stake> list;
    for (const QString &line : stakes) {
        const QStringList parts = line.split(u'|');
        Stake stake;
        stake.id = QStringLiteral("S%1").arg(list.size());
        stake.userId = QStringLiteral("local");
        // fromRawValue gives an optional that is dereferenced unchecked, so each status text in
        // the table must be one it accepts.
        stake.status = *StakeStatus::fromRawValue(parts[0]);
        stake.amountCents = parts[1].toLongLong();
        stake.isTrial = parts[2] == u"1";
        // A fixed creation time; these sums do not depend on it.
        stake.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        list.append(stake);
    }
    storeStakes(list);
    StatisticsService &stats = figures();
    QCOMPARE(stats.stakesReturnedCents(), returned);
    QCOMPARE(stats.stakesForfeitedCents(), forfeited);
}

void TestStatistics::sessionTypeCounts()
{
    setZone("UTC");
    StatisticsService &stats = figures();
    // All four known types appear with 0 even when there is no history.
    const QMap<QString, qint64> seeded {{"focus", 0}, {"scheduled", 0}, {"repeating", 0}, {"pomodoro", 0}};
    QCOMPARE(stats.sessionTypeCounts(), seeded);

    storeHistory({record("2024-05-10 08:00", "completed", 25, "focus"),
        record("2024-05-10 08:00", "quit_early", 25, "focus"),
        record("2024-05-10 08:00", "pomodoro_penalty_free", 25, "pomodoro"),
        record("2024-05-10 08:00", "active", 25, "scheduled"),
        record("2024-05-10 08:00", "cancelled", 25, "imported")});
    // Focus counts both its completed and its quit_early record. The active scheduled record is
    // left out, the cancelled one counts, and the unknown type "imported" gets its own key.
    const QMap<QString, qint64> expected {
        {"focus", 2}, {"scheduled", 0}, {"repeating", 0}, {"pomodoro", 1}, {"imported", 1}};
    QCOMPARE(stats.sessionTypeCounts(), expected);
}

void TestStatistics::blocklistUsage_data()
{
    QTest::addColumn<QList<QStringList>>("finished"); // blocklists of each finished record
    QTest::addColumn<QStringList>("expected"); // "name=count", in order

    // Social Media has 1 + 3 = 4. Games and Shopping tie at 3, and that tie is broken by name.
    QTest::addRow("count first, then name") << QList<QStringList> {{"Shopping", "Games"},
        {"Shopping", "Games"}, {"Games", "Shopping", "Social Media"}, {"Social Media"}, {"Social Media"},
        {"Social Media"}} << QStringList {"Social Media=4", "Games=3", "Shopping=3"};
    QTest::addRow("a name twice in one record counts twice")
        << QList<QStringList> {{"Games", "Games"}, {"Shopping"}} << QStringList {"Games=2", "Shopping=1"};
    // By code point, 'G' < 'Z' < 'g', so the capitalized names sort first.
    QTest::addRow("case-sensitive: capitals first")
        << QList<QStringList> {{"games", "Games", "Zebra"}} << QStringList {"Games=1", "Zebra=1", "games=1"};
    // U+FF5E sorts before U+1F600 by code point, though not by UTF-16 unit.
    QTest::addRow("by code point") << QList<QStringList> {{QString::fromUtf8("\xF0\x9F\x98\x80"),
        QString(QChar(0xFF5E))}}
                                   << QStringList {QString(QChar(0xFF5E)) + "=1",
                                          QString::fromUtf8("\xF0\x9F\x98\x80") + "=1"};
    // "é" written precomposed and as e + combining accent is one name.
    QTest::addRow("canonical equivalence") << QList<QStringList> {{QString::fromUtf8("Caf\xC3\xA9")},
        {QString::fromUtf8("Cafe\xCC\x81")}, {"Cafe"}}
                                           << QStringList {QString::fromUtf8("Caf\xC3\xA9") + "=2", "Cafe=1"};
}

void TestStatistics::blocklistUsage()
{
    QFETCH(QList<QStringList>, finished);
    QFETCH(QStringList, expected);
    setZone("UTC");
    QList<SessionHistoryRecord> history;
    for (const QStringList &names : finished)
        history.append(record("2024-05-10 08:00", "completed", 25, "focus", names));
    // Records still running are not counted.
    history.append(record("2024-05-10 08:00", "active", 25, "focus", {"Games", "Games", "Games"}));
    storeHistory(history);

    // Name and count are joined into one text per entry so that a single comparison checks both
    // order and counts.
    QStringList got;
    for (const BlocklistUsage &usage : figures().blocklistUsage())
        got.append(usage.name + u'=' + QString::number(usage.count));
    QCOMPARE(got, expected);
}

void TestStatistics::texts_data()
{
    QTest::addColumn<bool>("dollars");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // C's printf rounds halves to even.
    QTest::addRow("$0") << true << 0.0 << "$0";
    QTest::addRow("$2.50") << true << 250.0 << "$2";
    QTest::addRow("$3.50") << true << 350.0 << "$4";
    QTest::addRow("$1.99") << true << 199.0 << "$2";
    QTest::addRow("$123.45") << true << 12345.0 << "$123";
    QTest::addRow("percent 0") << false << 0.0 << "0%";
    // 12.5 and 37.5 are exact in binary, so these are true ties and round to even: 12 and 38.
    QTest::addRow("percent 12.5") << false << 0.125 << "12%";
    QTest::addRow("percent 37.5") << false << 0.375 << "38%";
    QTest::addRow("percent two thirds") << false << 2.0 / 3.0 << "67%";
    QTest::addRow("percent 100") << false << 1.0 << "100%";
}

void TestStatistics::texts()
{
    QFETCH(bool, dollars);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(
        dollars ? StatisticsService::formatDollars(qint64(value)) : StatisticsService::formatPercent(value),
        text);
}

void TestStatistics::unreadableListsCountAsEmpty()
{
    setZone("UTC");
    Clock::setNow(local("2024-05-10 12:00"));
    // A history entry with a numeric id and no other fields, and stakes that are not JSON: each
    // figure must fall back as for an empty list.
    TestDefaults::standard().setData(QStringLiteral("tessarwind.sessionHistory"), "[{\"id\": 1}]");
    TestDefaults::standard().setData(QStringLiteral("tessarwind.stakes"), "not json");
    StatisticsService &stats = figures();
    QVERIFY(stats.completedRecords().isEmpty());
    QCOMPARE(stats.currentStreak(), 0);
    QCOMPARE(stats.stakesReturnedCents(), qint64(0));
    const auto chart = stats.dailyFocusMinutes(14);
    QCOMPARE(chart.size(), 14);
    // The chart still ends on today's local midnight, which in UTC is 00:00 on 10 May.
    QCOMPARE(chart.last().date, QDateTime(QDate(2024, 5, 10), QTime(0, 0)));
}

// However long the history, asking for the figures never counts it on the
// asking thread: the last count made aside answers (none before the first),
// and a store that moved since is counted aside.
void TestStatistics::figuresAreCountedAsideOnly()
{
    // Stored before the service exists, so its first count already sees one completed and one
    // quit_early record.
    storeHistory({record("2024-03-01 08:00"), record("2024-03-02 08:00", "quit_early")});
    StatisticsService &service = figures();
    // The spy is attached right after construction, before wait() runs the event loop for up to
    // its default 5 seconds.
    QSignalSpy tallied(&service, &StatisticsService::tallied);
    // Right after construction nothing has been counted yet, though a count is already under way.
    QVERIFY(!service.counted());
    QVERIFY(service.isTallying());
    QVERIFY(tallied.wait());
    QVERIFY(service.counted());
    QCOMPARE(service.counted()->tally.completedCount(), 1);
    QCOMPARE(service.counted()->history.size(), 2);

    // Three completed records and an empty stake list replace the store, which moves it on.
    storeHistory({record("2024-03-01 08:00"), record("2024-03-02 08:00"), record("2024-03-03 08:00")});
    storeStakes({});
    // Until the new count finishes, the previous one keeps answering.
    QCOMPARE(service.counted()->tally.completedCount(), 1);
    QVERIFY(service.isTallying());
    // QTRY_COMPARE keeps processing events until the new count shows all three, or its timeout
    // passes.
    QTRY_COMPARE(service.counted()->tally.completedCount(), 3);
    // The count now shown was made from the store's current revision, and no further count is
    // running.
    QCOMPARE(service.counted()->revision, service.revision());
    QVERIFY(!service.isTallying());
}

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
