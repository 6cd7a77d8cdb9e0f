// The three pickers' state: blocklists with "Select All", weekdays, and the
// stake chosen among those offered.
#include "ui/main/BlocklistSelection.h"
#include "ui/main/DaySelection.h"
#include "ui/main/StakeSelection.h"

#include <QSignalSpy>
#include <QTest>

namespace {

Blocklists lists(const QStringList &names)
{
    Blocklists result;
    for (const QString &name : names)
        result.insert(name, {QStringLiteral("a.com")});
    return result;
}

Stake stake(const QString &id, qint64 cents, bool trial = false)
{
    Stake s;
    s.id = id;
    s.amountCents = cents;
    s.isTrial = trial;
    return s;
}

} // namespace

class PickersTest : public QObject
{
    Q_OBJECT

private slots:
    void namesInPlainOrderWithCounts()
    {
        BlocklistSelection selection;
        Blocklists available;
        available.insert(QStringLiteral("Shopping"), {QStringLiteral("a.com")});
        available.insert(QStringLiteral("Games"), {QStringLiteral("a.com"), QStringLiteral("b.com")});
        available.insert(QStringLiteral("Social Media"), {});
        available.insert(QStringLiteral("apps"), {QStringLiteral("c.com")});
        selection.setAvailable(available);
        QCOMPARE(selection.names(), QStringList({"Games", "Shopping", "Social Media", "apps"}));
        QCOMPARE(selection.countTexts(), QStringList({"2 sites", "1 sites", "0 sites", "1 sites"}));
    }

    void selectAllWithNoLists()
    {
        BlocklistSelection selection;
        selection.toggleAll();
        QVERIFY(selection.selectAll());
        QVERIFY(selection.selected().isEmpty());
        selection.toggleAll();
        QVERIFY(!selection.selectAll());
    }

    void selectAllFollowsRowClicks()
    {
        BlocklistSelection selection;
        selection.setAvailable(lists({"A", "B", "C"}));
        selection.toggle("A");
        selection.toggle("B");
        QVERIFY(!selection.selectAll());
        selection.toggle("C");
        QVERIFY(selection.selectAll());
        selection.toggle("B");
        QVERIFY(!selection.selectAll());
        QCOMPARE(selection.selectedNames(), QStringList({"A", "C"}));

        selection.toggleAll();
        QCOMPARE(selection.selectedNames(), QStringList({"A", "B", "C"}));
        selection.toggleAll();
        QVERIFY(selection.selected().isEmpty());
    }

    void selectAllStartsOffEvenWhenAllAreChosen()
    {
        BlocklistSelection selection;
        selection.setAvailable(lists({"A"}));
        selection.toggle("A");
        QVERIFY(selection.selectAll());
        // A new picker over the same lists starts with the box unchecked.
        BlocklistSelection fresh;
        fresh.setAvailable(lists({"A"}));
        QVERIFY(!fresh.selectAll());
    }

    void aGoneListStillCountsTowardSelectAll()
    {
        BlocklistSelection selection;
        selection.setAvailable(lists({"A", "B"}));
        selection.toggle("A");
        selection.setAvailable(lists({"B", "C"}));
        // "A" is gone but still chosen: two chosen of two lists.
        selection.toggle("B");
        QVERIFY(selection.selectAll());
    }

    void daysToggleInWeekdayOrder()
    {
        DaySelection days;
        QCOMPARE(days.labels(), QStringList({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}));
        QVERIFY(days.selected().isEmpty());
        days.toggle(1);
        days.toggle(1);
        QVERIFY(days.selected().isEmpty());
        days.toggle(6);
        days.toggle(0);
        QCOMPARE(days.selected(), QList<Weekday>({Weekday::Sunday, Weekday::Saturday}));
        days.toggle(7); // no such day
        QCOMPARE(days.selected().size(), 2);
    }

    void stakeChipTexts()
    {
        StakeSelection selection;
        selection.setOffered({stake("T", 1000, true), stake("R", 500)});
        QCOMPARE(selection.amountTexts(), QStringList({"$10", "$5"}));
        QCOMPARE(selection.trialFlags(), QList<bool>({true, false}));
    }

    void stakeChoiceTogglesAndFollowsTheOffer()
    {
        StakeSelection selection;
        QSignalSpy changed(&selection, &StakeSelection::selectionChanged);
        selection.setOffered({stake("A", 500), stake("B", 700)});
        QCOMPARE(changed.count(), 0); // the first showing changes nothing

        selection.toggle("A");
        QCOMPARE(selection.selectedStake()->amountCents, 500);
        selection.toggle("A");
        QVERIFY(!selection.selectedId());

        selection.toggle("B");
        selection.setOffered({stake("B", 900), stake("C", 100)});
        QCOMPARE(selection.selectedId(), std::optional<QString>("B")); // still offered: kept
        QCOMPARE(selection.amountTexts().first(), "$9");

        // Used by a session, so no longer offered: the choice goes.
        selection.setOffered({stake("C", 100)});
        QVERIFY(!selection.selectedId());
        QCOMPARE(changed.count(), 4);
    }
};

QTEST_APPLESS_MAIN(PickersTest)
#include "tst_pickers.moc"
