#include "app/TessarwindApp.h"
#include "model/StorageService.h"
#include "platform/Clock.h"
#include "support/AppFixture.h"
#include "ui/UiContext.h"
#include "ui/account/CommitmentViewModel.h"
#include "ui/account/HistoryEntry.h"
#include "ui/account/HistoryListModel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTest>
#include <QTimeZone>

namespace {

const QDateTime kEnd = QDateTime(QDate(2026, 3, 2), QTime(15, 0), Qt::UTC);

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
    void anUnchangedStoreIsNotReadAgain();
};

void TestCommitmentHistory::initTestCase()
{
    qputenv("TZ", "UTC");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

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
    QCOMPARE(ids(entries),
        QStringList({"stake-newest", "session-tie", "stake-tie", "session-old", "session-quit"}));
}

void TestCommitmentHistory::stakeWithoutResolutionIsDatedByCreation()
{
    const Stake s = stake("S", StakeStatus::Cancelled, 500, std::nullopt);
    const auto entries = buildHistoryEntries({}, {s});
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().date, s.createdAt);
    QCOMPARE(entries.first().status, QStringLiteral("cancelled"));
}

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
    QAbstractItemModelTester tester(&model.historyModel());
    model.appear();
    QCOMPARE(model.historyTotalPages(), pages);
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
        QCOMPARE(rows.index(row).data(HistoryListModel::IsLastRole).toBool(), row == rows.rowCount() - 1);
        const bool staked = rows.entries().at(row).amountCents > 0;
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
        CommitmentViewModel first(fixture.app(), nullptr);
        first.appear();
        first.showNextHistoryPage();
        QCOMPARE(first.historyCurrentPage(), 2);
        QCOMPARE(first.historyModel().rowCount(), 5);
    }
    // A history change while shown is not picked up until the page changes.
    CommitmentViewModel shown(fixture.app(), nullptr);
    shown.appear();
    QCOMPARE(shown.historyCurrentPage(), 1);
    QCOMPARE(shown.historyModel().entries().first().id, QStringLiteral("stake-0"));
    stakes.append(stake("new", StakeStatus::Forfeited, 100, kEnd.addSecs(60)));
    fixture.app().storage().saveStakes(stakes);
    QCOMPARE(shown.historyModel().entries().first().id, QStringLiteral("stake-0"));
    shown.showNextHistoryPage();
    shown.showPreviousHistoryPage();
    QCOMPARE(shown.historyModel().entries().first().id, QStringLiteral("stake-new"));
    QCOMPARE(shown.historyModel().index(0).data(HistoryListModel::TitleRole).toString(),
        QStringLiteral("Session Quit Early"));
}

void TestCommitmentHistory::anUnchangedStoreIsNotReadAgain()
{
    AppFixture fixture;
    fixture.startApp();
    StorageService &storage = fixture.app().storage();
    QList<SessionHistoryRecord> history;
    for (int i = 0; i < 40; ++i)
        history.append(record(QString::number(i), "completed", 100, kEnd.addSecs(-600 * i)));
    storage.saveSessionHistory(history);
    storage.saveStakes({stake("S", StakeStatus::Forfeited, 700, kEnd.addSecs(60))});

    {
        CommitmentViewModel first(fixture.app(), nullptr);
        first.appear();
    }
    const int loads = storage.listLoads();
    // Another showing, and its page turns, with nothing stored changed.
    CommitmentViewModel second(fixture.app(), nullptr);
    second.appear();
    second.showNextHistoryPage();
    second.showNextHistoryPage();
    second.showPreviousHistoryPage();
    second.showPreviousHistoryPage();
    QCOMPARE(storage.listLoads(), loads);
    QCOMPARE(second.historyTotalCount(), 41);
    QCOMPARE(second.historyModel().entries().first().id, QStringLiteral("stake-S"));

    // A change is read at the next page turn, and only what changed.
    storage.saveStakes({});
    second.showNextHistoryPage();
    QCOMPARE(storage.listLoads(), loads + 1);
    QCOMPARE(second.historyTotalCount(), 40);
}

QTEST_MAIN(TestCommitmentHistory)
#include "tst_commitmenthistory.moc"
