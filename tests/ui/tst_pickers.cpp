// The three pickers' state: blocklists with "Select All", weekdays, and the
// stake chosen among those offered.
#include "ui/main/BlocklistSelection.h"
#include "ui/main/DaySelection.h"
#include "ui/main/StakeSelection.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Every list gets one site, so these tests depend only on the names and the selection, never on
// site counts.
Blocklists lists(const QStringList &names)
{
    Blocklists result;
    for (const QString &name : names)
        result.insert(name, {QStringLiteral("a.com")});
    return result;
}

// A role of every row of a picker's model.
QVariantList column(const KeyedRowsModel &model, const QString &role)
{
    QVariantList values;
    // Reads the rows in the model's row order, so a QCOMPARE against a list checks both the values
    // and their order.
    for (int row = 0; row < model.count(); ++row)
        values << model.get(row, role);
    return values;
}

// Sets only the id, the amount and the trial flag; every other Stake field keeps its default.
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
    // Rows are expected in plain code-point order, so capitalised names come before "apps".
    // countText is the list's size followed by "sites" with no singular form, so one site reads "1
    // sites" and an empty list reads "0 sites".
    void namesInPlainOrderWithCounts()
    {
        BlocklistSelection selection;
        Blocklists available;
        available.insert(QStringLiteral("Shopping"), {QStringLiteral("a.com")});
        available.insert(QStringLiteral("Games"), {QStringLiteral("a.com"), QStringLiteral("b.com")});
        available.insert(QStringLiteral("Social Media"), {});
        available.insert(QStringLiteral("apps"), {QStringLiteral("c.com")});
        selection.setAvailable(available);
        // The tester watches the model until the test ends, so the row removal caused by the
        // second setAvailable is also checked for consistent model signals.
        QAbstractItemModelTester tester(selection.rows());
        QCOMPARE(
            column(*selection.rows(), "name"), QVariantList({"Games", "Shopping", "Social Media", "apps"}));
        QCOMPARE(column(*selection.rows(), "countText"),
            QVariantList({"2 sites", "1 sites", "0 sites", "1 sites"}));
        selection.toggle("Shopping");
        QCOMPARE(column(*selection.rows(), "isSelected"), QVariantList({false, true, false, false}));
        // A list gone leaves its row; the others keep theirs.
        available.remove(QStringLiteral("Games"));
        // Only the Games row goes away; Shopping's chosen state carries over to its new row index.
        selection.setAvailable(available);
        QCOMPARE(column(*selection.rows(), "name"), QVariantList({"Shopping", "Social Media", "apps"}));
        QCOMPARE(column(*selection.rows(), "isSelected"), QVariantList({true, false, false}));
    }

    // With nothing available, toggleAll still flips the Select All flag on and then off, and
    // selected stays empty.
    void selectAllWithNoLists()
    {
        BlocklistSelection selection;
        selection.toggleAll();
        QVERIFY(selection.selectAll());
        QVERIFY(selection.selected().isEmpty());
        selection.toggleAll();
        QVERIFY(!selection.selectAll());
    }

    // Select All is derived from row clicks. It turns on once A, B and C are all chosen and turns
    // off when B is dropped. selectedNames come back in name order.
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

        // From a partial choice, toggleAll chooses every list; the next toggleAll clears them all.
        selection.toggleAll();
        QCOMPARE(selection.selectedNames(), QStringList({"A", "B", "C"}));
        selection.toggleAll();
        QVERIFY(selection.selected().isEmpty());
    }

    // The flag is per picker: choosing A on one picker says nothing about a new picker built over
    // the same lists.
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

    // Index 0 is Sunday. Toggling the same index twice leaves nothing chosen. selected is returned
    // in weekday order, so toggling 6 and then 0 yields Sunday before Saturday.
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

    // Amounts in cents are shown as whole dollars (1000 becomes "$10"), and chips keep the order
    // in which stakes are offered rather than being sorted by amount.
    void stakeChipTexts()
    {
        StakeSelection selection;
        selection.setOffered({stake("T", 1000, true), stake("R", 500)});
        QAbstractItemModelTester tester(selection.chips());
        QCOMPARE(column(*selection.chips(), "stakeId"), QVariantList({"T", "R"}));
        QCOMPARE(column(*selection.chips(), "amountText"), QVariantList({"$10", "$5"}));
        QCOMPARE(column(*selection.chips(), "isTrial"), QVariantList({true, false}));
    }

    void stakeChoiceTogglesAndFollowsTheOffer()
    {
        StakeSelection selection;
        // The spy counts every selectionChanged emitted in this test; the total is checked at the
        // end.
        QSignalSpy changed(&selection, &StakeSelection::selectionChanged);
        selection.setOffered({stake("A", 500), stake("B", 700)});
        QCOMPARE(changed.count(), 0); // the first showing changes nothing

        selection.toggle("A");
        QCOMPARE(selection.selectedStake()->amountCents, 500);
        // Toggling the chosen id again clears the choice, so selectedId is an empty optional.
        selection.toggle("A");
        QVERIFY(!selection.selectedId());

        selection.toggle("B");
        // B is offered again at 900 cents, so the choice survives and the first chip's text is
        // rebuilt from the new amount.
        selection.setOffered({stake("B", 900), stake("C", 100)});
        QCOMPARE(selection.selectedId(), std::optional<QString>("B")); // still offered: kept
        QCOMPARE(selection.chips()->get(0, "amountText"), "$9");

        // Used by a session, so no longer offered: the choice goes.
        selection.setOffered({stake("C", 100)});
        QVERIFY(!selection.selectedId());
        // Four emissions: choosing A, clearing A, choosing B, and B dropping out of the offer.
        // Re-offering B while it stays chosen emits nothing.
        QCOMPARE(changed.count(), 4);
    }
};

// No application object is created; the pickers are exercised directly through their methods.
QTEST_APPLESS_MAIN(PickersTest)
#include "tst_pickers.moc"
