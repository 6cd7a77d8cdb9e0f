/*
 * Checks how session records and stakes are merged into one commitment history, and how the
 * account screen pages through it. buildHistoryEntries is called directly to show that a stake
 * matching a record is folded in, that entries sort newest first, and that each status maps to a
 * title, sign and colour. The paging tests go through AppFixture's storage and a
 * CommitmentViewModel. Its list is built off the main thread by the app's CommitmentHistory, so
 * the tests wait with the QTRY macros until that list is current. The build counter of
 * CommitmentHistory and the load counter of the storage show whether a later showing reuses the
 * list built before.
 */
#include "app/CommitmentHistory.h"
#include "app/HistoryEntry.h"
#include "app/TessarwindApp.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "ui/UiContext.h"
#include "ui/account/CommitmentViewModel.h"
#include "ui/account/HistoryListModel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTest>
#include <QTimeZone>

namespace {

// Fixed UTC moment at which every record ends by default, and from which every stake offset is
// measured; initTestCase pins TZ to UTC so local-time reads agree with it.
const QDateTime kEnd = QDateTime(QDate(2026, 3, 2), QTime(15, 0), Qt::UTC);

// Builds a 25-minute focus record ending at end, so startedAt lies 1500 s (25 × 60) earlier; a
// stakeCents of 0 stands for a record without a stake, as the matching rows use it.
SessionHistoryRecord record(const QString &id, const QString &status, qint64 stakeCents,
    const QDateTime &end = kEnd, bool trial = false)
{
    SessionHistoryRecord r;
    r.id = id;
    r.userId = QStringLiteral("local");
    r.sessionType = QStringLiteral("focus");
    r.startedAt = end.addSecs(-1500);
    r.endedAt = end;
    r.durationMinutes = 25;
    r.status = status;
    r.stakeAmountCents = stakeCents;
    r.stakeIsTrial = trial;
    return r;
}

// Builds a stake created an hour before kEnd; with no resolvedAt, that creation time is what dates
// it in the history, which places it below any entry at kEnd.
Stake stake(const QString &id, StakeStatus status, qint64 cents, const std::optional<QDateTime> &resolvedAt,
    bool trial = false)
{
    Stake s;
    s.id = id;
    s.userId = QStringLiteral("local");
    s.amountCents = cents;
    s.status = status;
    s.isTrial = trial;
    s.createdAt = kEnd.addSecs(-3600);
    s.resolvedAt = resolvedAt;
    return s;
}

// Shows the screen and waits for its list, built aside.
void appear(CommitmentViewModel &model, TessarwindApp &app)
{
    model.appear();
    // QTRY_VERIFY runs the event loop while it polls, which lets the build made off the main
    // thread hand over its result; a plain check right after appear would still see no list.
    QTRY_VERIFY(app.commitmentHistory().isCurrent());
}

// Entry ids put a session- or stake- prefix before the record's or stake's own id, and the
// expected lists below use those prefixed ids.
QStringList ids(const QList<HistoryEntry> &entries)
{
    QStringList list;
    for (const HistoryEntry &entry : entries)
        list.append(entry.id);
    return list;
}

} // namespace

class TestCommitmentHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void stakeMatchingARecordIsListedOnce_data();
    void stakeMatchingARecordIsListedOnce();
    void statusLooks_data();
    void statusLooks();
    void newestFirstWithRecordsBeforeStakesOnEqualDates();
    void stakeWithoutResolutionIsDatedByCreation();

    void pagesOfFifteen_data();
    void pagesOfFifteen();
    void eachShowingStartsOnPageOne();
    void anUnchangedHistoryIsNotBuiltAgain();
};

void TestCommitmentHistory::initTestCase()
{
    // Local time and the en-US locale are pinned so that dates compare against kEnd and amounts
    // read as $2.50 on any machine.
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Traced from the rows: a stake resolved less than 60 s either side of a record's end, with the
// same amount, is folded into that record (30 s and -59 s). Exactly 60 s either way, another
// amount, or a record of 0 cents leaves the stake listed on its own.
void TestCommitmentHistory::stakeMatchingARecordIsListedOnce_data()
{
    QTest::addColumn<qint64>("recordCents");
    QTest::addColumn<qint64>("stakeCents");
    QTest::addColumn<qint64>("secondsAfterEnd");
    QTest::addColumn<bool>("stakeListed");

    QTest::addRow("30 s after, same amount") << qint64(500) << qint64(500) << qint64(30) << false;
    QTest::addRow("59 s before, same amount") << qint64(500) << qint64(500) << qint64(-59) << false;
    QTest::addRow("exactly 60 s after") << qint64(500) << qint64(500) << qint64(60) << true;
    QTest::addRow("exactly 60 s before") << qint64(500) << qint64(500) << qint64(-60) << true;
    QTest::addRow("same time, other amount") << qint64(1000) << qint64(500) << qint64(0) << true;
    QTest::addRow("record without stake") << qint64(0) << qint64(500) << qint64(0) << true;
}

void TestCommitmentHistory::stakeMatchingARecordIsListedOnce()
{
    QFETCH(qint64, recordCents);
    QFETCH(qint64, stakeCents);
    QFETCH(qint64, secondsAfterEnd);
    QFETCH(bool, stakeListed);

    // Trial flags and statuses are not compared: a forfeited trial stake
    // still matches a completed real-money record.
    const auto entries = buildHistoryEntries({record("R", "completed", recordCents)},
        {stake("S", StakeStatus::Forfeited, stakeCents, kEnd.addSecs(secondsAfterEnd), true)});
    QCOMPARE(ids(entries).contains("stake-S"), stakeListed);
    QVERIFY(ids(entries).contains("session-R"));
}

// Maps a status string to a title, an amount sign and a colour name. completed and returned share
// the success look, the quit and forfeited kinds share the danger look, and every other status
// gets the neutral ~ in gray500.
void TestCommitmentHistory::statusLooks_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sign");
    QTest::addColumn<QString>("color");

    QTest::addRow("completed") << "completed"
                               << "Session Completed"
                               << "+"
                               << "success";
    QTest::addRow("returned") << "returned"
                              << "Session Completed"
                              << "+"
                              << "success";
    QTest::addRow("quit_early") << "quit_early"
                                << "Session Quit Early"
                                << "-"
                                << "danger";
    QTest::addRow("forfeited") << "forfeited"
                               << "Session Quit Early"
                               << "-"
                               << "danger";
    QTest::addRow("pomodoro_quit_early") << "pomodoro_quit_early"
                                         << "Pomodoro Session Quit Early"
                                         << "-"
                                         << "danger";
    QTest::addRow("forfeited_abandoned") << "forfeited_abandoned"
                                         << "Session Abandoned"
                                         << "-"
                                         << "danger";
    QTest::addRow("pomodoro_penalty_free") << "pomodoro_penalty_free"
                                           << "Pomodoro Session Ended Penalty-Free During Break"
                                           << "~"
                                           << "gray500";
    QTest::addRow("cancelled") << "cancelled"
                               << "Session Canceled"
                               << "~"
                               << "gray500";
    QTest::addRow("removed") << "removed"
                             << "Stake Removed"
                             << "~"
                             << "gray500";
    // An unknown status becomes a title word by word: each run between whitespace gets its first
    // letter upper-cased and the rest lower-cased (tIMED becomes Timed). The tab and the line
    // break stay, an underscore does not split a word, and Completed with a capital misses the
    // lower-case key.
    QTest::addRow("unknown, capitalised") << "tIMED out\tby\nuser"
                                          << "Timed Out\tBy\nUser"
                                          << "~"
                                          << "gray500";
    QTest::addRow("underscores are not breaks") << "was_paused"
                                                << "Was_paused"
                                                << "~"
                                                << "gray500";
    QTest::addRow("match is case-sensitive") << "Completed"
                                             << "Completed"
                                             << "~"
                                             << "gray500";
}

void TestCommitmentHistory::statusLooks()
{
    QFETCH(QString, status);
    QFETCH(QString, title);
    QFETCH(QString, sign);
    QFETCH(QString, color);

    // A default entry with only its status set is enough, because the three looks depend on
    // nothing else.
    HistoryEntry entry;
    entry.status = status;
    QCOMPARE(entry.title(), title);
    QCOMPARE(entry.amountSign(), sign);
    QCOMPARE(entry.statusColor(), color);
}

void TestCommitmentHistory::newestFirstWithRecordsBeforeStakesOnEqualDates()
{
    const QDateTime later = kEnd.addSecs(3600);
    const auto entries
        = buildHistoryEntries({record("old", "completed", 0, kEnd), record("tie", "cancelled", 0, later),
                                  record("quit", "quit_early", 0, kEnd)},
            {stake("tie", StakeStatus::Removed, 700, later),
                stake("held", StakeStatus::Authorized, 700, std::nullopt),
                stake("newest", StakeStatus::Returned, 300, later.addSecs(1))});
    // Order traced: the stake at later + 1 s comes first; then the record and the stake both dated
    // later, with the record ahead; then the two records at kEnd in the order given. The
    // authorized stake is not listed at all, and the 700-cent stake does not fold into the 0-cent
    // tie record.
    QCOMPARE(ids(entries),
        QStringList({"stake-newest", "session-tie", "stake-tie", "session-old", "session-quit"}));
}

void TestCommitmentHistory::stakeWithoutResolutionIsDatedByCreation()
{
    // A cancelled stake that was never resolved is still listed, dated by createdAt (an hour
    // before kEnd), with its status written as lower-case text.
    const Stake s = stake("S", StakeStatus::Cancelled, 500, std::nullopt);
    const auto entries = buildHistoryEntries({}, {s});
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().date, s.createdAt);
    QCOMPARE(entries.first().status, QStringLiteral("cancelled"));
}

// Pages hold 15 rows and there is always at least one page: 0 records give 1 empty page, 16 give 2
// pages with 1 row on the last, and 31 give 3 pages (15 + 15 + 1).
void TestCommitmentHistory::pagesOfFifteen_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("lastPageRows");

    QTest::addRow("none") << 0 << 1 << 0;
    QTest::addRow("15") << 15 << 1 << 15;
    QTest::addRow("16") << 16 << 2 << 1;
    QTest::addRow("31") << 31 << 3 << 1;
}

void TestCommitmentHistory::pagesOfFifteen()
{
    QFETCH(int, records);
    QFETCH(int, pages);
    QFETCH(int, lastPageRows);

    AppFixture fixture;
    fixture.startApp();
    QList<SessionHistoryRecord> history;
    for (int i = 0; i < records; ++i)
        history.append(record(QString::number(i), "completed", i % 2 ? 0 : 250, kEnd.addSecs(-60 * i)));
    // An active record is never listed.
    history.append(record("running", "active", 500, kEnd.addSecs(600)));
    fixture.app().storage().saveSessionHistory(history);

    CommitmentViewModel model(fixture.app(), nullptr);
    // The tester checks that the list model's signals and row counts stay consistent through every
    // reset the paging causes.
    QAbstractItemModelTester tester(&model.historyModel());
    appear(model, fixture.app());
    QCOMPARE(model.historyTotalPages(), pages);
    // The total counts only listed entries, so the active record saved above is left out.
    QCOMPARE(model.historyTotalCount(), records);
    QCOMPARE(model.canShowPreviousPage(), false);
    QCOMPARE(model.canShowNextPage(), pages > 1);
    QCOMPARE(model.historyModel().rowCount(), qMin(records, 15));

    for (int page = 2; page <= pages; ++page)
        model.showNextHistoryPage();
    model.showNextHistoryPage(); // past the last page: nothing
    QCOMPARE(model.historyCurrentPage(), pages);
    QCOMPARE(model.historyPageText(), QStringLiteral("Page %1 of %2").arg(pages).arg(pages));
    QCOMPARE(model.canShowNextPage(), false);
    const HistoryListModel &rows = model.historyModel();
    QCOMPARE(rows.rowCount(), lastPageRows);
    for (int row = 0; row < rows.rowCount(); ++row) {
        // Only the final row of the page reports IsLastRole as true.
        QCOMPARE(rows.index(row).data(HistoryListModel::IsLastRole).toBool(), row == rows.rowCount() - 1);
        const bool staked = rows.entries().at(row).amountCents > 0;
        // Staked rows show the amount in dollars and cents, while rows without a stake show an
        // empty text rather than $0.00.
        QCOMPARE(rows.index(row).data(HistoryListModel::AmountTextRole).toString(),
            staked ? QStringLiteral("$2.50") : QString());
    }
}

void TestCommitmentHistory::eachShowingStartsOnPageOne()
{
    AppFixture fixture;
    fixture.startApp();
    QList<Stake> stakes;
    for (int i = 0; i < 20; ++i)
        stakes.append(stake(QString::number(i), StakeStatus::Returned, 100, kEnd.addSecs(-i * 120)));
    fixture.app().storage().saveStakes(stakes);

    {
        // This view is turned to page 2 and then destroyed at the end of the block, so the next
        // view shows whether the page carries over.
        CommitmentViewModel first(fixture.app(), nullptr);
        appear(first, fixture.app());
        first.showNextHistoryPage();
        QCOMPARE(first.historyCurrentPage(), 2);
        QCOMPARE(first.historyModel().rowCount(), 5);
    }
    // A history change while shown is not picked up until the page changes.
    CommitmentViewModel shown(fixture.app(), nullptr);
    appear(shown, fixture.app());
    QCOMPARE(shown.historyCurrentPage(), 1);
    QCOMPARE(shown.historyModel().entries().first().id, QStringLiteral("stake-0"));
    // Resolved a minute after kEnd, the new stake is newer than all the others, so it heads page 1
    // once the list is rebuilt.
    stakes.append(stake("new", StakeStatus::Forfeited, 100, kEnd.addSecs(60)));
    fixture.app().storage().saveStakes(stakes);
    QCOMPARE(shown.historyModel().entries().first().id, QStringLiteral("stake-0"));
    // Turning forward and back is a page change, which makes the view take up the stored change;
    // QTRY waits because the rebuild runs off the main thread.
    shown.showNextHistoryPage();
    shown.showPreviousHistoryPage();
    QTRY_COMPARE(shown.historyModel().entries().first().id, QStringLiteral("stake-new"));
    // A forfeited stake takes the same look as a quit-early session.
    QCOMPARE(shown.historyModel().index(0).data(HistoryListModel::TitleRole).toString(),
        QStringLiteral("Session Quit Early"));
}

// The list outlives the screen: another showing of an unchanged history
// shows it at once, and reads, merges and sorts nothing. A change is built
// aside (off the main thread) and shown once built.
void TestCommitmentHistory::anUnchangedHistoryIsNotBuiltAgain()
{
    AppFixture fixture;
    fixture.startApp();
    StorageService &storage = fixture.app().storage();
    QList<SessionHistoryRecord> history;
    for (int i = 0; i < 40; ++i)
        history.append(record(QString::number(i), "completed", 100, kEnd.addSecs(-600 * i)));
    storage.saveSessionHistory(history);
    storage.saveStakes({stake("S", StakeStatus::Forfeited, 700, kEnd.addSecs(60))});
    const CommitmentHistory &list = fixture.app().commitmentHistory();

    {
        // The first showing: the card says it loads until the list is built.
        CommitmentViewModel first(fixture.app(), nullptr);
        first.appear();
        // Right after appear nothing is built yet, so the card reports loading with an empty list.
        // The count then reaches 41: the 40 records plus the stake, which folds into none of them
        // because its 700 cents differ.
        QVERIFY(first.isHistoryLoading());
        QCOMPARE(first.historyModel().rowCount(), 0);
        QTRY_COMPARE(first.historyTotalCount(), 41);
        QVERIFY(!first.isHistoryLoading());
    }
    // Snapshots of the storage's list-load counter and the history's build counter, taken after
    // the first build, to show that the second showing adds to neither.
    const int loads = storage.listLoads();
    const int builds = list.builds();
    // Another showing, and its page turns, with nothing stored changed.
    CommitmentViewModel second(fixture.app(), nullptr);
    second.appear();
    QVERIFY(!second.isHistoryLoading());
    QCOMPARE(second.historyTotalCount(), 41);
    // The stake resolved at kEnd + 60 s is the newest entry, ahead of record 0 at kEnd.
    QCOMPARE(second.historyModel().entries().first().id, QStringLiteral("stake-S"));
    second.showNextHistoryPage();
    second.showNextHistoryPage();
    second.showPreviousHistoryPage();
    second.showPreviousHistoryPage();
    QCOMPARE(list.builds(), builds);
    QCOMPARE(storage.listLoads(), loads);

    // A change is built aside at the next page turn: the list built before
    // shows until the new one is there.
    storage.saveStakes({});
    second.showNextHistoryPage();
    QCOMPARE(second.historyTotalCount(), 41);
    QTRY_COMPARE(second.historyTotalCount(), 40);
    // Exactly one rebuild follows the stored change.
    QCOMPARE(list.builds(), builds + 1);
    // Unlike a new showing, a rebuild keeps the current page; with the stake gone, page 2 starts
    // at the sixteenth entry, which is record 15.
    QCOMPARE(second.historyCurrentPage(), 2);
    QCOMPARE(second.historyModel().entries().first().id, QStringLiteral("session-15"));
}

QTEST_MAIN(TestCommitmentHistory)
#include "tst_commitmenthistory.moc"
