/*
 * Checks the time rules of the session models against a pinned Clock and a chosen local zone. It
 * covers the lenient hour:minute parser, RepeatingSession's active test, suppression and window
 * end, Weekday's today and yesterday, FocusSession and PomodoroSession progress, and
 * PomodoroSession's phase stepping. Helpers in the anonymous namespace switch the zone through TZ,
 * turn ISO text with an offset into one exact moment, and build a RepeatingSession from start, end
 * and day names. initTestCase saves the old TZ and sets New York, cleanup resets the clock and
 * zone after each test so neither leaks onward, and cleanupTestCase restores the saved TZ.
 */
#include "model/FocusSession.h"
#include "model/PomodoroSession.h"
#include "model/RepeatingSession.h"
#include "model/Weekday.h"
#include "platform/Clock.h"

#include <QTest>

#include <ctime>
#include <limits>

namespace {

// Switches the process's local time zone; QDateTime asks the C library,
// which reads TZ again after tzset().
void useZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

// Aborts the whole run on text that does not parse, so a typo in a table cannot quietly become an
// invalid time.
QDateTime at(const QString &isoWithOffset)
{
    const QDateTime t = QDateTime::fromString(isoWithOffset, Qt::ISODate);
    if (!t.isValid())
        qFatal("bad time in test table: %s", qPrintable(isoWithOffset));
    return t;
}

QList<Weekday> daysFrom(const QStringList &names)
{
    QList<Weekday> days;
    // Every name must be a valid raw Weekday value, since the optional from fromRawValue is
    // dereferenced without a check.
    for (const QString &n : names)
        days.append(*Weekday::fromRawValue(n));
    return days;
}

RepeatingSession repeating(const QString &start, const QString &end, const QStringList &days)
{
    // The id and name are fixed; only the times and days differ between rows.
    RepeatingSession r;
    r.id = QStringLiteral("R");
    r.name = QStringLiteral("Window");
    r.startTime = start;
    r.endTime = end;
    r.days = daysFrom(days);
    return r;
}

} // namespace

class TestSessionRules : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void parseTimeOfDay_data();
    void parseTimeOfDay();
    void isActiveNow_data();
    void isActiveNow();
    void suppression_data();
    void suppression();
    void currentWindowEnd_data();
    void currentWindowEnd();
    void weekdayOfNow_data();
    void weekdayOfNow();
    void progress_data();
    void progress();
    void phaseProgressUsesTheCurrentPhaseLength();
    void pomodoroRunsThroughItsPhases();
    void lateTickTimesThePhaseFromTheCall();
    void absurdValuesDoNotCrash();

private:
    QByteArray m_oldZone;
};

void TestSessionRules::initTestCase()
{
    // Keeps the caller's TZ so that cleanupTestCase can put it back.
    m_oldZone = qgetenv("TZ");
    useZone("America/New_York");
    // The zone data must be there, or every row below would test UTC.
    QCOMPARE(at("2025-03-09T12:00:00Z").toLocalTime().offsetFromUtc(), -4 * 3600);
}

void TestSessionRules::cleanup()
{
    Clock::reset();
    // Some tests switch to another zone, so each following test starts again from New York.
    useZone("America/New_York");
}

void TestSessionRules::cleanupTestCase()
{
    useZone(m_oldZone);
}

void TestSessionRules::parseTimeOfDay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    // qint64 columns, because the parser keeps values that do not fit a clock, down to the 64-bit
    // minimum.
    QTest::addColumn<qint64>("hour");
    QTest::addColumn<qint64>("minute");

    // The rows show the rule together: split on ':', drop empty pieces and any piece that is not a
    // signed ASCII integer fitting in 64 bits, and succeed only when exactly two pieces remain.
    // For example, 'x:07:30' keeps 7 and 30, while '07:30:00' keeps three pieces and fails.
    QTest::newRow("07:30") << "07:30" << true << qint64(7) << qint64(30);
    QTest::newRow("7:5") << "7:5" << true << qint64(7) << qint64(5);
    QTest::newRow("07:30:00") << "07:30:00" << false << qint64(0) << qint64(0);
    QTest::newRow("0730") << "0730" << false << qint64(0) << qint64(0);
    QTest::newRow("x:07:30") << "x:07:30" << true << qint64(7) << qint64(30);
    // Ranges are not checked here: 25:99 parses, and the window rules decide what to make of it.
    QTest::newRow("25:99 unchecked") << "25:99" << true << qint64(25) << qint64(99);
    QTest::newRow("empty pieces dropped") << "::07::30:" << true << qint64(7) << qint64(30);
    QTest::newRow("signs") << "+7:-5" << true << qint64(7) << qint64(-5);
    QTest::newRow("sign alone") << "+:30" << false << qint64(0) << qint64(0);
    QTest::newRow("space is no digit") << "7 :30" << false << qint64(0) << qint64(0);
    QTest::newRow("non-ASCII digits") << QString::fromUtf8("\u0667:30") << false << qint64(0) << qint64(0);
    // The overflowing first piece is dropped, so the two pieces that fit become hour and minute.
    QTest::newRow("too big for 64 bits dropped")
        << "99999999999999999999:7:30" << true << qint64(7) << qint64(30);
    QTest::newRow("smallest 64-bit") << "-9223372036854775808:0" << true << std::numeric_limits<qint64>::min()
                                     << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0) << qint64(0);
}

void TestSessionRules::parseTimeOfDay()
{
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(qint64, hour);
    QFETCH(qint64, minute);

    const std::optional<TimeOfDay> t = ::parseTimeOfDay(text);
    QCOMPARE(t.has_value(), parses);
    if (t) {
        QCOMPARE(t->hour, hour);
        QCOMPARE(t->minute, minute);
    }
}

// 2025-03-10 is a Monday. Times carry their offset from UTC, so each row
// names one moment exactly; the rule must judge it on New York's calendar.
void TestSessionRules::isActiveNow_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("active");

    const QStringList mon {"monday"};
    // The start moment is inside the window and the end moment is not.
    QTest::newRow("day window, start") << "09:00"
                                       << "17:00" << mon << "2025-03-10T09:00:00-04:00" << true;
    QTest::newRow("day window, last minute") << "09:00"
                                             << "17:00" << mon << "2025-03-10T16:59:59-04:00" << true;
    QTest::newRow("day window, end") << "09:00"
                                     << "17:00" << mon << "2025-03-10T17:00:00-04:00" << false;
    QTest::newRow("day window, before") << "09:00"
                                        << "17:00" << mon << "2025-03-10T08:59:59-04:00" << false;
    QTest::newRow("day window, other day") << "09:00"
                                           << "17:00" << mon << "2025-03-11T10:00:00-04:00" << false;
    // Only the listed days open a window, judged on the local calendar, where this moment falls on
    // Monday.
    QTest::newRow("day window, Sunday in UTC is Monday")
        << "09:00"
        << "17:00" << QStringList {"sunday"} << "2025-03-10T10:00:00-04:00" << false;

    // When the end is earlier than the start, the window runs past midnight and belongs to the day
    // it starts on: Monday's 22:00 to 06:00 covers Tuesday's small hours but not Monday's.
    QTest::newRow("overnight, evening") << "22:00"
                                        << "06:00" << mon << "2025-03-10T22:00:00-04:00" << true;
    QTest::newRow("overnight, before midnight") << "22:00"
                                                << "06:00" << mon << "2025-03-10T23:59:00-04:00" << true;
    QTest::newRow("overnight, midnight") << "22:00"
                                         << "06:00" << mon << "2025-03-11T00:00:00-04:00" << true;
    QTest::newRow("overnight, small hours") << "22:00"
                                            << "06:00" << mon << "2025-03-11T05:59:00-04:00" << true;
    QTest::newRow("overnight, end") << "22:00"
                                    << "06:00" << mon << "2025-03-11T06:00:00-04:00" << false;
    QTest::newRow("overnight, daytime") << "22:00"
                                        << "06:00" << mon << "2025-03-11T12:00:00-04:00" << false;
    QTest::newRow("overnight, Monday small hours") << "22:00"
                                                   << "06:00" << mon << "2025-03-10T03:00:00-04:00" << false;
    // Monday's small hours are active only when Sunday is listed, as the tail of Sunday's window.
    QTest::newRow("overnight, Monday small hours with Sunday")
        << "22:00"
        << "06:00" << QStringList {"sunday", "monday"} << "2025-03-10T03:00:00-04:00" << true;
    // Saturday's overnight window runs through the night the clock jumps forward, and 03:30 after
    // the jump is still inside it.
    QTest::newRow("overnight, small hours of the clock change")
        << "22:00"
        << "06:00" << QStringList {"saturday"} << "2025-03-09T03:30:00-04:00" << true;

    // Equal start and end make a full day's window from the start on a listed day until the same
    // time the next day.
    QTest::newRow("24 hours, start") << "08:00"
                                     << "08:00" << mon << "2025-03-10T08:00:00-04:00" << true;
    QTest::newRow("24 hours, next morning") << "08:00"
                                            << "08:00" << mon << "2025-03-11T07:59:00-04:00" << true;
    QTest::newRow("24 hours, over") << "08:00"
                                    << "08:00" << mon << "2025-03-11T08:00:00-04:00" << false;
    QTest::newRow("24 hours, Monday early") << "08:00"
                                            << "08:00" << mon << "2025-03-10T07:59:00-04:00" << false;

    // With no days listed, nothing is ever active.
    QTest::newRow("no days") << "00:00"
                             << "23:59" << QStringList() << "2025-03-10T12:00:00-04:00" << false;
    QTest::newRow("every day") << "00:00"
                               << "23:59"
                               << QStringList {"sunday", "monday", "tuesday", "wednesday", "thursday",
                                      "friday", "saturday"}
                               << "2025-03-13T12:00:00-04:00" << true;
    // A start or end that does not parse makes isActiveNow false.
    QTest::newRow("start does not parse") << "0900"
                                          << "17:00" << mon << "2025-03-10T10:00:00-04:00" << false;
    QTest::newRow("end does not parse") << "09:00"
                                        << "17" << mon << "2025-03-10T10:00:00-04:00" << false;
    // An out-of-range end of 25:99 does not stop the rule: 23:30 on Monday still counts as inside.
    QTest::newRow("out of range end") << "09:00"
                                      << "25:99" << mon << "2025-03-10T23:30:00-04:00" << true;
    // On the spring-forward day, the local wall-clock reading 03:30 is compared as it stands.
    QTest::newRow("skipped hour: 03:30 counts as 03:30")
        << "03:00"
        << "04:00" << QStringList {"sunday"} << "2025-03-09T03:30:00-04:00" << true;
    // On the fall-back day the second 01:30, at offset -05:00, is also inside 01:00 to 02:00.
    QTest::newRow("repeated hour, second 01:30")
        << "01:00"
        << "02:00" << QStringList {"sunday"} << "2025-11-02T01:30:00-05:00" << true;
}

void TestSessionRules::isActiveNow()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, days);
    QFETCH(QString, now);
    QFETCH(bool, active);

    Clock::setNow(at(now));
    QCOMPARE(repeating(start, end, days).isActiveNow(), active);
}

void TestSessionRules::suppression_data()
{
    QTest::addColumn<qint64>("suppressedInMs"); // from now
    QTest::addColumn<bool>("active");

    // Any suppressedUntil later than now, even by one millisecond, switches the window off; one at
    // or before now leaves it on.
    QTest::newRow("one second ahead") << qint64(1000) << false;
    QTest::newRow("one millisecond ahead") << qint64(1) << false;
    QTest::newRow("now") << qint64(0) << true;
    QTest::newRow("past") << qint64(-60'000) << true;
}

void TestSessionRules::suppression()
{
    QFETCH(qint64, suppressedInMs);
    QFETCH(bool, active);

    const QDateTime now = at("2025-03-10T10:00:00-04:00");
    Clock::setNow(now);
    RepeatingSession r = repeating("09:00", "17:00", {"monday"});
    // The window is confirmed active first, so the comparison below sees the effect of suppression
    // alone.
    QVERIFY(r.isActiveNow());
    r.suppressedUntil = now.addMSecs(suppressedInMs);
    QCOMPARE(r.isActiveNow(), active);
}

void TestSessionRules::currentWindowEnd_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("expected"); // empty: nothing

    const QByteArray ny = "America/New_York";
    // An overnight window asked about in its evening ends at the end time the next day; asked
    // about in the small hours, it ends later that same day.
    QTest::newRow("overnight, evening: tomorrow") << ny << "22:00"
                                                  << "06:00"
                                                  << "2025-03-10T23:00:00-04:00"
                                                  << "2025-03-11T06:00:00-04:00";
    QTest::newRow("overnight, small hours: today") << ny << "22:00"
                                                   << "06:00"
                                                   << "2025-03-11T02:00:00-04:00"
                                                   << "2025-03-11T06:00:00-04:00";
    QTest::newRow("day window, inside") << ny << "09:00"
                                        << "17:00"
                                        << "2025-03-10T12:00:00-04:00"
                                        << "2025-03-10T17:00:00-04:00";
    // A day window gives today's end even when now lies after the window or before it starts, not
    // the next occurrence.
    QTest::newRow("day window, after it: still today") << ny << "09:00"
                                                       << "17:00"
                                                       << "2025-03-10T20:00:00-04:00"
                                                       << "2025-03-10T17:00:00-04:00";
    QTest::newRow("day window, before it") << ny << "09:00"
                                           << "17:00"
                                           << "2025-03-10T01:00:00-04:00"
                                           << "2025-03-10T17:00:00-04:00";
    // A full-day window asked about at its start ends at the same time the next day.
    QTest::newRow("24 hours, after start: tomorrow") << ny << "08:00"
                                                     << "08:00"
                                                     << "2025-03-10T08:00:00-04:00"
                                                     << "2025-03-11T08:00:00-04:00";

    // 2025-03-09: New York's clock jumps from 02:00 EST to 03:00 EDT.
    QTest::newRow("skipped end: next existing time") << ny << "01:00"
                                                     << "02:30"
                                                     << "2025-03-09T01:30:00-05:00"
                                                     << "2025-03-09T03:00:00-04:00";
    // An end of exactly 02:00 on that day does not exist either, and it also becomes 03:00.
    QTest::newRow("end at the jump") << ny << "01:00"
                                     << "02:00"
                                     << "2025-03-09T01:30:00-05:00"
                                     << "2025-03-09T03:00:00-04:00";
    QTest::newRow("skipped end tomorrow") << ny << "22:00"
                                          << "02:30"
                                          << "2025-03-08T23:00:00-05:00"
                                          << "2025-03-09T03:00:00-04:00";
    // 03:00 itself exists, so the three rows above all meet at the same instant.
    QTest::newRow("end after the jump") << ny << "01:00"
                                        << "03:00"
                                        << "2025-03-09T01:30:00-05:00"
                                        << "2025-03-09T03:00:00-04:00";
    // Asked about on the evening of the jump day, the overnight window ends the next morning at
    // 02:30, which exists then, so no shift applies.
    QTest::newRow("skipped today, asked the evening before") << ny << "23:00"
                                                             << "02:30"
                                                             << "2025-03-09T23:30:00-04:00"
                                                             << "2025-03-10T02:30:00-04:00";
    // 2025-11-02: the clock goes back from 02:00 EDT to 01:00 EST.
    QTest::newRow("repeated end: first occurrence") << ny << "00:00"
                                                    << "01:30"
                                                    << "2025-11-02T00:30:00-04:00"
                                                    << "2025-11-02T01:30:00-04:00";
    // The first 01:30 is returned even when now already lies in the repeated hour after it, so the
    // end can lie before now.
    QTest::newRow("repeated end, asked in the second hour") << ny << "00:00"
                                                            << "01:30"
                                                            << "2025-11-02T01:10:00-05:00"
                                                            << "2025-11-02T01:30:00-04:00";
    QTest::newRow("repeated end tomorrow") << ny << "23:00"
                                           << "01:00"
                                           << "2025-11-01T23:30:00-04:00"
                                           << "2025-11-02T01:00:00-04:00";
    // 02:00 comes only once, after the clock goes back, so the end is 02:00 at -05:00.
    QTest::newRow("end at the fall back") << ny << "00:00"
                                          << "02:00"
                                          << "2025-11-02T00:30:00-04:00"
                                          << "2025-11-02T02:00:00-05:00";

    // London's skipped hour and Lord Howe's half-hour jump both move the end to the first existing
    // wall time; in Apia a whole local day is missing, so the next morning's end moves to the
    // following midnight.
    QTest::newRow("London skipped hour") << QByteArray("Europe/London") << "00:00"
                                         << "01:30"
                                         << "2025-03-30T00:10:00+00:00"
                                         << "2025-03-30T02:00:00+01:00";
    QTest::newRow("half-hour change") << QByteArray("Australia/Lord_Howe") << "01:00"
                                      << "02:15"
                                      << "2025-10-05T01:00:00+10:30"
                                      << "2025-10-05T02:30:00+11:00";
    QTest::newRow("a whole day skipped") << QByteArray("Pacific/Apia") << "22:00"
                                         << "06:00"
                                         << "2011-12-29T23:00:00-10:00"
                                         << "2011-12-31T00:00:00+14:00";
    // A zone with no changes gives the plain next-day end.
    QTest::newRow("UTC") << QByteArray("UTC") << "22:00"
                         << "06:00"
                         << "2025-03-10T23:00:00Z"
                         << "2025-03-11T06:00:00Z";

    // Unparseable times and ends out of range, such as 25:99 or -1:00, give no end at all, unlike
    // isActiveNow, which still judges with an end of 25:99.
    QTest::newRow("end does not parse") << ny << "22:00"
                                        << "6"
                                        << "2025-03-10T23:00:00-04:00"
                                        << "";
    QTest::newRow("start does not parse") << ny << "x"
                                          << "06:00"
                                          << "2025-03-10T23:00:00-04:00"
                                          << "";
    QTest::newRow("end out of range") << ny << "09:00"
                                      << "25:99"
                                      << "2025-03-10T12:00:00-04:00"
                                      << "";
    QTest::newRow("negative end") << ny << "09:00"
                                  << "-1:00"
                                  << "2025-03-10T12:00:00-04:00"
                                  << "";
}

void TestSessionRules::currentWindowEnd()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, now);
    QFETCH(QString, expected);

    useZone(zone);
    Clock::setNow(at(now));
    // Every row uses a Monday window; only the zone, the times and now vary.
    const std::optional<QDateTime> result = repeating(start, end, {"monday"}).currentWindowEnd();
    if (expected.isEmpty()) {
        QVERIFY(!result);
        return;
    }
    QVERIFY(result);
    // Both sides are compared in UTC, so the same instant matches whatever offset each one
    // carries.
    QCOMPARE(result->toUTC(), at(expected).toUTC());
}

void TestSessionRules::weekdayOfNow_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("yesterday");

    // One moment: Sunday evening in New York, Monday noon in Tokyo.
    QTest::newRow("New York") << QByteArray("America/New_York") << "2025-03-10T03:30:00Z"
                              << "sunday"
                              << "saturday";
    QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo") << "2025-03-10T03:30:00Z"
                           << "monday"
                           << "sunday";
    QTest::newRow("Saturday") << QByteArray("UTC") << "2025-03-15T23:59:59Z"
                              << "saturday"
                              << "friday";
    // Seven o'clock UTC on the spring-forward day is just after New York's jump, and the local day
    // is still that Sunday.
    QTest::newRow("just after a skipped hour") << QByteArray("America/New_York") << "2025-03-09T07:00:00Z"
                                               << "sunday"
                                               << "saturday";
}

void TestSessionRules::weekdayOfNow()
{
    QFETCH(QByteArray, zone);
    QFETCH(QString, now);
    QFETCH(QString, today);
    QFETCH(QString, yesterday);

    useZone(zone);
    Clock::setNow(at(now));
    // today and yesterday read the pinned clock in the local zone set for the row.
    QCOMPARE(Weekday::today().rawValue(), today);
    QCOMPARE(Weekday::yesterday().rawValue(), yesterday);
}

void TestSessionRules::progress_data()
{
    QTest::addColumn<qint64>("durationMinutes");
    QTest::addColumn<qint64>("remainingMs");
    QTest::addColumn<double>("expected");

    // progress is 1 minus the remaining time over the full length, and no length, a negative
    // length or no time left all give 1.
    QTest::newRow("no length") << qint64(0) << qint64(60'000) << 1.0;
    QTest::newRow("negative length") << qint64(-5) << qint64(60'000) << 1.0;
    QTest::newRow("expired") << qint64(10) << qint64(-1) << 1.0;
    QTest::newRow("at the end") << qint64(10) << qint64(0) << 1.0;
    QTest::newRow("halfway") << qint64(10) << qint64(300'000) << 0.5;
    QTest::newRow("just started") << qint64(10) << qint64(600'000) << 0.0;
    // Milliseconds count: 45 s left of a 1-minute session gives 1 - 45000/60000 = 0.25.
    QTest::newRow("quarter, with milliseconds") << qint64(1) << qint64(45'000) << 0.25;
    // Remaining time longer than the length is not clamped: 900000 of 600000 ms gives 1 - 1.5 =
    // -0.5.
    QTest::newRow("clock set back: no floor") << qint64(10) << qint64(900'000) << -0.5;
}

void TestSessionRules::progress()
{
    QFETCH(qint64, durationMinutes);
    QFETCH(qint64, remainingMs);
    QFETCH(double, expected);

    // The moment sits just before New York's spring-forward jump, so expiry times cross it; the
    // exact fractions show that progress counts real milliseconds, not wall-clock ones.
    const QDateTime now = at("2025-03-09T01:55:00-05:00");
    Clock::setNow(now);
    FocusSession s;
    s.durationMinutes = durationMinutes;
    s.expiresAt = now.addMSecs(remainingMs);
    QCOMPARE(s.progress(), expected);
}

void TestSessionRules::phaseProgressUsesTheCurrentPhaseLength()
{
    const QDateTime now = at("2025-03-10T10:00:00-04:00");
    Clock::setNow(now);
    PomodoroSession p;
    p.workTimeMinutes = 20;
    p.breakTimeMinutes = 5;
    p.currentPhaseEndTime = now.addSecs(150);
    p.isWorkPhase = false;
    // A 5-minute break with 150 s left gives 1 - 150/300 = 0.5, and the same end in a 20-minute
    // work phase gives 1 - 150/1200.
    QCOMPARE(p.phaseProgress(), 0.5);
    p.isWorkPhase = true;
    QCOMPARE(p.phaseProgress(), 1.0 - 150.0 / 1200.0);
    // Once the phase end has passed, progress is 1.
    p.currentPhaseEndTime = now.addSecs(-1);
    QCOMPARE(p.phaseProgress(), 1.0);
    // A zero-length work phase gives 1 even with a minute still left.
    p.workTimeMinutes = 0;
    p.currentPhaseEndTime = now.addSecs(60);
    QCOMPARE(p.phaseProgress(), 1.0);
}

void TestSessionRules::pomodoroRunsThroughItsPhases()
{
    // Two cycles of 25 + 5 minutes, each phase noticed on time.
    QDateTime now = at("2025-03-09T01:00:00-05:00"); // across New York's skipped hour
    Clock::setNow(now);
    PomodoroSession p;
    p.workTimeMinutes = 25;
    p.breakTimeMinutes = 5;
    p.totalCycles = 2;
    p.startTime = now;
    p.currentPhaseStartTime = now;
    p.currentPhaseEndTime = now.addSecs(25 * 60);

    // The state expected after each advancePhase call, reached by pinning now to the current
    // phase's end first.
    struct Step
    {
        qint64 cycle;
        bool work;
        bool active;
        qint64 phaseMinutes;
        bool finished;
    };
    const Step steps[] = {
        {1, false, true, 5, false}, // break of cycle 1
        {2, true, true, 25, false}, // work of cycle 2
        {2, false, true, 5, false}, // final break
        {3, false, false, 5, true}, // finished: the final break's times stay
    };
    for (const Step &step : steps) {
        // Each phase ends exactly on time, so the next one must start at the old end.
        now = p.currentPhaseEndTime;
        Clock::setNow(now);
        const QDateTime phaseStartBefore = p.currentPhaseStartTime;
        const bool finished = p.advancePhase();
        QCOMPARE(finished, step.finished);
        QCOMPARE(p.currentCycle, step.cycle);
        QCOMPARE(p.isWorkPhase, step.work);
        QCOMPARE(p.isActive, step.active);
        if (finished) {
            QCOMPARE(p.currentPhaseStartTime, phaseStartBefore);
        } else {
            QCOMPARE(p.currentPhaseStartTime, now);
            // Phase ends are now plus the phase length in seconds, so New York's skipped hour
            // neither stretches nor shortens a phase.
            QCOMPARE(p.currentPhaseEndTime, now.addSecs(step.phaseMinutes * 60));
        }
    }
    // 2 x (25 + 5) minutes in all, whatever the wall clock did meanwhile.
    QCOMPARE(p.startTime.secsTo(p.currentPhaseEndTime), qint64(60 * 60));

    // One cycle: the work phase is followed by a break, then it finishes.
    PomodoroSession one;
    // With totalCycles 1, the first call moves into the break and the second finishes, leaving
    // currentCycle at 2.
    one.workTimeMinutes = 25;
    one.breakTimeMinutes = 5;
    one.totalCycles = 1;
    QVERIFY(!one.advancePhase());
    QVERIFY(!one.isWorkPhase);
    QVERIFY(one.isActive);
    QVERIFY(one.advancePhase());
    QVERIFY(!one.isActive);
    QCOMPARE(one.currentCycle, qint64(2));
}

void TestSessionRules::lateTickTimesThePhaseFromTheCall()
{
    const QDateTime started = at("2025-03-10T10:00:00-04:00");
    PomodoroSession p;
    p.workTimeMinutes = 25;
    p.breakTimeMinutes = 5;
    p.totalCycles = 4;
    p.currentPhaseStartTime = started;
    p.currentPhaseEndTime = started.addSecs(25 * 60);

    // The program was not running when the work phase ended.
    const QDateTime noticed = started.addSecs(3 * 3600);
    Clock::setNow(noticed);
    // The next phase is timed from the pinned now, three hours late, not from the missed end.
    QVERIFY(!p.advancePhase());
    QCOMPARE(p.currentPhaseStartTime, noticed);
    QCOMPARE(p.currentPhaseEndTime, noticed.addSecs(5 * 60));
    QCOMPARE(p.currentCycle, qint64(1)); // exactly one phase per call
}

void TestSessionRules::absurdValuesDoNotCrash()
{
    // qint64 extremes in every length and count, so the arithmetic must stay bounded.
    constexpr qint64 big = std::numeric_limits<qint64>::max();
    Clock::setNow(at("2025-03-10T10:00:00-04:00"));

    FocusSession f;
    f.durationMinutes = big;
    f.expiresAt = Clock::now().addSecs(60);
    // A huge duration still gives progress no larger than 1.
    QVERIFY(f.progress() <= 1.0);

    PomodoroSession p;
    p.workTimeMinutes = big;
    p.breakTimeMinutes = std::numeric_limits<qint64>::min();
    p.totalCycles = big;
    p.currentCycle = big;
    QVERIFY(!p.advancePhase()); // into a break
    // A work length of the largest minute count still yields a valid end time for the break.
    QVERIFY(p.currentPhaseEndTime.isValid());
    QVERIFY(!p.advancePhase()); // the cycle count stays at its largest value
    QCOMPARE(p.currentCycle, big);
    // Not finished: the session goes on into another work phase.
    QVERIFY(p.isWorkPhase);

    // Hours and minutes at the qint64 extremes parse, but they give neither an active window nor
    // an end.
    RepeatingSession r
        = repeating("9223372036854775807:9223372036854775807", "-9223372036854775808:-1", {"monday"});
    QVERIFY(!r.isActiveNow());
    QVERIFY(!r.currentWindowEnd());
}

QTEST_GUILESS_MAIN(TestSessionRules)
#include "tst_sessionrules.moc"
