// The session forms' fields: whole numbers read as the locale reads them,
// steppers that keep to their ranges, and the date and time picker with its
// earliest time.

#include "ui/main/DateTimeField.h"
#include "ui/main/NumberField.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// Exercises NumberField and DateTimeField directly, under the en-US locale and the Europe/Berlin
// time zone that main sets.
class TestFormFields : public QObject
{
    Q_OBJECT

private slots:
    void typedTextIsTakenAsTheLocaleReadsIt_data();
    void typedTextIsTakenAsTheLocaleReadsIt();
    void stepperKeepsToItsRange_data();
    void stepperKeepsToItsRange();
    void pickerStepsItsFieldsRound_data();
    void pickerStepsItsFieldsRound();
    void pickerEditsLandAtOrAfterTheEarliestTime();
    void pickerSkipsTheHourTheClockSkips();
};

// Typed text is read as a whole number in the default locale. Group separators and surrounding
// spaces are accepted, and the field's 0 to 59 range is not applied while typing. Anything that is
// not a qint64 integer leaves the value at 25.
void TestFormFields::typedTextIsTakenAsTheLocaleReadsIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("value");
    QTest::addRow("plain") << "90" << qint64(90);
    QTest::addRow("grouped") << "1,234" << qint64(1234);
    QTest::addRow("negative") << "-7" << qint64(-7);
    QTest::addRow("spaces around") << " 12 " << qint64(12);
    QTest::addRow("huge") << "9223372036854775807" << qint64(9223372036854775807LL);
    QTest::addRow("not a number keeps the value") << "abc" << qint64(25);
    QTest::addRow("empty keeps the value") << "" << qint64(25);
    QTest::addRow("fraction keeps the value") << "2.5" << qint64(25);
    QTest::addRow("too big keeps the value") << "9223372036854775808" << qint64(25);
}

void TestFormFields::typedTextIsTakenAsTheLocaleReadsIt()
{
    QFETCH(QString, text);
    QFETCH(qint64, value);
    NumberField field(25, 0, 59, 1);
    field.setText(text);
    QCOMPARE(field.value(), value);
    QCOMPARE(field.text(), text); // shown as typed until committed
    field.commit();
    // Committing rewrites the text in the locale's form, so 1,234 stays grouped, the spaces go,
    // and rejected text shows the kept 25.
    QCOMPARE(field.text(), QLocale().toString(value));
}

void TestFormFields::stepperKeepsToItsRange_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("direction");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<bool>("enabled"); // the stepper button pressed

    // Work minutes: 1 to 120 in steps of 5.
    QTest::addRow("up by a step") << "25" << 1 << qint64(30) << true;
    // A step never passes a bound: 118 + 5 stops at 120, and 3 - 5 stops at 1.
    QTest::addRow("up to the top") << "118" << 1 << qint64(120) << true;
    QTest::addRow("at the top") << "120" << 1 << qint64(120) << false;
    QTest::addRow("down to the bottom") << "3" << -1 << qint64(1) << true;
    QTest::addRow("at the bottom") << "1" << -1 << qint64(1) << false;
    // A typed value outside the range is pulled to the nearest bound by a step toward the range. A
    // step away from the range is disabled and leaves the value as typed, even at the qint64
    // minimum.
    QTest::addRow("typed above, down") << "500" << -1 << qint64(120) << true;
    QTest::addRow("typed above, up") << "500" << 1 << qint64(500) << false;
    QTest::addRow("typed below, up") << "-40" << 1 << qint64(1) << true;
    QTest::addRow("typed far below, down")
        << "-9223372036854775808" << -1 << qint64(-9223372036854775807LL - 1) << false;
}

void TestFormFields::stepperKeepsToItsRange()
{
    QFETCH(QString, typed);
    QFETCH(int, direction);
    QFETCH(qint64, value);
    QFETCH(bool, enabled);
    NumberField field(25, 1, 120, 5);
    field.setText(typed);
    QCOMPARE(direction > 0 ? field.canIncrement() : field.canDecrement(), enabled);
    direction > 0 ? field.increment() : field.decrement();
    QCOMPARE(field.value(), value);
    QCOMPARE(field.text(), QLocale().toString(value));
}

void TestFormFields::pickerStepsItsFieldsRound_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("steps");
    QTest::addColumn<QDateTime>("expected");

    // Starting from 22:59:30, each field wraps within its own unit without carrying. Two hours on
    // gives 00:59:30 on the same day, one minute on gives 22:00:30, sixty minutes back returns to
    // the start, and the seconds are kept.
    const QDate day(2025, 3, 5);
    QTest::addRow("hour forward") << "hour" << 1 << QDateTime(day, QTime(23, 59, 30));
    QTest::addRow("hour round the day") << "hour" << 2 << QDateTime(day, QTime(0, 59, 30));
    QTest::addRow("minute round the hour") << "minute" << 1 << QDateTime(day, QTime(22, 0, 30));
    QTest::addRow("minute back") << "minute" << -60 << QDateTime(day, QTime(22, 59, 30));
    QTest::addRow("day") << "day" << 30 << QDateTime(QDate(2025, 4, 4), QTime(22, 59, 30));
}

void TestFormFields::pickerStepsItsFieldsRound()
{
    QFETCH(QString, field);
    QFETCH(int, steps);
    QFETCH(QDateTime, expected);
    DateTimeField picker(QDateTime(QDate(2025, 3, 5), QTime(22, 59, 30)), true);
    if (field == "hour")
        picker.stepHour(steps);
    else if (field == "minute")
        picker.stepMinute(steps);
    else
        picker.stepDay(steps);
    QCOMPARE(picker.value(), expected);
}

void TestFormFields::pickerEditsLandAtOrAfterTheEarliestTime()
{
    const QDateTime earliest(QDate(2025, 3, 5), QTime(10, 0, 0, 250));
    DateTimeField picker(earliest.addSecs(-30), true);
    QSignalSpy changed(&picker, &DateTimeField::valueChanged);
    // A value already before the earliest time stays until it is edited.
    picker.setMinimum(earliest);
    QCOMPARE(picker.value(), earliest.addSecs(-30));
    QCOMPARE(changed.size(), 0);

    // A day back lands before the minimum, so the value is raised to it exactly, down to its 250
    // ms.
    picker.stepDay(-1);
    QCOMPARE(picker.value(), earliest);
    picker.typeHour("14");
    QCOMPARE(picker.hourText(), "14");
    // An hour of 9 puts the value before the 10:00 minimum, so it is raised to the earliest time
    // again.
    picker.typeHour("9");
    QCOMPARE(picker.value(), earliest);
    picker.typeMinute("61"); // not a minute: ignored
    QCOMPARE(picker.value(), earliest);
    picker.pickDate(QDate(2025, 3, 9));
    // Picking a date keeps the time of day, milliseconds included.
    QCOMPARE(picker.value(), QDateTime(QDate(2025, 3, 9), earliest.time()));
    QCOMPARE(picker.minuteText(), "00");
    // The date is shown in the en-US short form: month, day and two-digit year.
    QCOMPARE(picker.dateText(), "3/9/25");
}

void TestFormFields::pickerSkipsTheHourTheClockSkips()
{
    // Berlin's clocks go from 02:00 to 03:00 on 2025-03-30.
    DateTimeField picker(QDateTime(QDate(2025, 3, 30), QTime(1, 30)), true);
    picker.stepHour(1);
    // The step lands on 03:00, the first time that exists, and not on the skipped 02:30.
    QCOMPARE(picker.value(), QDateTime(QDate(2025, 3, 30), QTime(3, 0)));
}

int main(int argc, char **argv)
{
    // TZ and the default locale are set before the application object exists, so this test has its
    // own main instead of QTEST_MAIN.
    qputenv("TZ", "Europe/Berlin");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication app(argc, argv);
    TestFormFields test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_formfields.moc"
