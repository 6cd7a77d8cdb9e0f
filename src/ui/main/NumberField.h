#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// A whole-number field with a stepper. What is typed is taken as the value
// whenever the current locale reads it as a whole number, whatever its size
// or sign; a text the locale does not read leaves the value as it was. Only
// the stepper keeps to the range: a step lands within [minimum, maximum].
class NumberField final : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screens' view-models")
    // The text shown in the field, as typed.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Whether a stepper press would change the value.
    Q_PROPERTY(bool canIncrement READ canIncrement NOTIFY valueChanged)
    Q_PROPERTY(bool canDecrement READ canDecrement NOTIFY valueChanged)

public:
    NumberField(qint64 initial, qint64 minimum, qint64 maximum, qint64 step, QObject *parent = nullptr);

    qint64 value() const { return m_value; }
    void setValue(qint64 value);
    QString text() const { return m_text; }
    void setText(const QString &text);
    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }

    bool canIncrement() const { return stepped(1) != m_value; }
    bool canDecrement() const { return stepped(-1) != m_value; }

    Q_INVOKABLE void increment();
    Q_INVOKABLE void decrement();
    // The field lost focus or the user pressed Return: it shows the value
    // in the locale's form again.
    Q_INVOKABLE void commit();

    // The locale's reading of text as a whole number, if it is one.
    static std::optional<qint64> parse(const QString &text);

signals:
    void textChanged();
    void valueChanged();

private:
    qint64 stepped(int direction) const;

    qint64 m_value;
    qint64 m_minimum;
    qint64 m_maximum;
    qint64 m_step;
    QString m_text;
};
