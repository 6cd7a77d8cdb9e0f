// The list model the account screens publish their rows through: a new list
// becomes row changes (never a reset) that leave the model equal to it.

#include "ui/account/RowsModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

namespace {

// Each character of keys becomes one row keyed by that character, and all rows share the same
// value. "aab" therefore gives two rows keyed "a", and only keys differ between before and after.
QList<QVariantMap> rowsOf(const QString &keys, int value = 0)
{
    QList<QVariantMap> rows;
    for (const QChar key : keys)
        rows.append({{QStringLiteral("key"), QString(key)}, {QStringLiteral("value"), value}});
    return rows;
}

} // namespace

class TestRowsModel : public QObject
{
    Q_OBJECT

private slots:
    void replacingTheRows_data();
    void replacingTheRows();
    void changedValuesOfKeptRows();
};

// In the expected counts, a rotation "abc" to "bca" costs three removals and three insertions.
// "aab" to "aaab" costs a single insertion, so repeated keys are kept as separate rows.
void TestRowsModel::replacingTheRows_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("inserted");
    QTest::addRow("same") << "abc"
                          << "abc" << 0 << 0;
    QTest::addRow("insert in the middle") << "abd"
                                          << "abcd" << 0 << 1;
    QTest::addRow("remove in the middle") << "abcd"
                                          << "abd" << 1 << 0;
    QTest::addRow("append") << "ab"
                            << "abc" << 0 << 1;
    QTest::addRow("from empty") << ""
                                << "abc" << 0 << 3;
    QTest::addRow("to empty") << "abc"
                              << "" << 3 << 0;
    QTest::addRow("replace all") << "abc"
                                 << "xyz" << 3 << 3;
    QTest::addRow("repeated keys") << "aab"
                                   << "aaab" << 0 << 1;
    QTest::addRow("moved to the end") << "abc"
                                      << "bca" << 3 << 3;
}

void TestRowsModel::replacingTheRows()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, removed);
    QFETCH(int, inserted);
    // The model exposes the roles "key" and "value", and rows are matched by their "key" role.
    RowsModel model({"key", "value"}, "key");
    // In QtTest mode the tester turns any inconsistent begin/end notification into a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The first setRows runs before the spies exist, so only the second call's signals are
    // counted.
    model.setRows(rowsOf(before));

    QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy count(&model, &RowsModel::countChanged);
    model.setRows(rowsOf(after));

    QCOMPARE(model.rows(), rowsOf(after));
    int removedRows = 0;
    // rowsRemoved and rowsInserted carry (parent, first, last), so each signal covers last - first
    // + 1 rows; removing rows 0 to 2 in one signal counts 3.
    for (const auto &signal : removes)
        removedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    int insertedRows = 0;
    for (const auto &signal : inserts)
        insertedRows += signal.at(2).toInt() - signal.at(1).toInt() + 1;
    QCOMPARE(removedRows, removed);
    QCOMPARE(insertedRows, inserted);
    // Kept rows carry equal values, so neither a reset nor a dataChanged may appear.
    QCOMPARE(resets.size(), 0);
    QCOMPARE(changes.size(), 0);
    // countChanged fires only when the size differs. "abc" to "xyz" keeps three rows, so it emits
    // none even though every row is replaced.
    QCOMPARE(count.size(), before.size() != after.size() ? 1 : 0);
}

// A changed value under a kept key must become a single dataChanged on that row, not a removal and
// an insertion.
void TestRowsModel::changedValuesOfKeptRows()
{
    RowsModel model({"key", "value"}, "key");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRows(rowsOf("abc"));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QList<QVariantMap> next = rowsOf("abc");
    next[1][QStringLiteral("value")] = 7;
    model.setRows(next);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 1);
    // roleNames().key looks up the role number from its name, so data() and get() are both checked
    // to see the new 7.
    QCOMPARE(model.data(model.index(1), model.roleNames().key("value")).toInt(), 7);
    QCOMPARE(model.get(1).value("value").toInt(), 7);
}

QTEST_MAIN(TestRowsModel)
#include "tst_rowsmodel.moc"
