#pragma once

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// A picker of a date with hour and minute, or of hour and minute alone. Its
// value keeps the seconds it was given. Every edit lands at or after the
// minimum, when there is one; a value set from outside, or a minimum that
// moves past the value, leaves the value as it is until the next edit.
// Hours and minutes step round within their day and hour, as a clock's
// fields do; the date steps by whole days. Times are local.
class DateTimeField final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screens' view-models")
    Q_PROPERTY(bool showsDate READ showsDate CONSTANT)
    Q_PROPERTY(QString dateText READ dateText NOTIFY valueChanged)
    Q_PROPERTY(QString hourText READ hourText NOTIFY valueChanged)
    Q_PROPERTY(QString minuteText READ minuteText NOTIFY valueChanged)
    // The value's day for the calendar (month counted from 0, as the
    // calendar counts it).
    Q_PROPERTY(int year READ year NOTIFY valueChanged)
    Q_PROPERTY(int month READ month NOTIFY valueChanged)
    Q_PROPERTY(int day READ day NOTIFY valueChanged)
    // Changes whenever the earliest day does (the calendar asks allowsDay again).
    Q_PROPERTY(qint64 minimumDay READ minimumDay NOTIFY minimumChanged)

public:
    explicit DateTimeField(const QDateTime &value, bool showsDate, QObject *parent = nullptr);

    QDateTime value() const { return m_value; }
    void setValue(const QDateTime &value);
    std::optional<QDateTime> minimum() const { return m_minimum; }
    void setMinimum(const std::optional<QDateTime> &minimum);
    bool showsDate() const { return m_showsDate; }

    QString dateText() const;
    QString hourText() const;
    QString minuteText() const;
    int year() const { return m_value.date().year(); }
    int month() const { return m_value.date().month() - 1; }
    int day() const { return m_value.date().day(); }
    // The Julian day of the earliest date, or -1 without one.
    qint64 minimumDay() const { return m_minimum ? m_minimum->toLocalTime().date().toJulianDay() : -1; }

    // Whether the calendar offers that day (month from 0).
    Q_INVOKABLE bool allowsDay(int year, int month, int day) const;

    Q_INVOKABLE void stepDay(int days);
    Q_INVOKABLE void stepHour(int hours);
    Q_INVOKABLE void stepMinute(int minutes);
    void pickDate(const QDate &date);
    Q_INVOKABLE void pickDay(int year, int month, int day) { pickDate(QDate(year, month + 1, day)); }
    // Typed hour (0 to 23) or minute (0 to 59); other texts are ignored.
    Q_INVOKABLE void typeHour(const QString &text);
    Q_INVOKABLE void typeMinute(const QString &text);

signals:
    // The value changed (by an edit or from outside).
    void valueChanged();
    void minimumChanged();

private:
    // An edit: the date and time of day wanted, placed in local time and
    // raised to the minimum.
    void edit(const QDate &date, const QTime &time);

    QDateTime m_value;
    std::optional<QDateTime> m_minimum;
    bool m_showsDate;
};
