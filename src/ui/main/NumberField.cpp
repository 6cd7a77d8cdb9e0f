#include "ui/main/NumberField.h"

#include <QLocale>

NumberField::NumberField(qint64 initial, qint64 minimum, qint64 maximum, qint64 step, QObject *parent)
    : QObject(parent)
    , m_value(initial)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_step(step)
    , m_text(QLocale().toString(initial))
{ }

std::optional<qint64> NumberField::parse(const QString &text)
{
    bool ok = false;
    const qint64 value = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

void NumberField::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
    if (const std::optional<qint64> value = parse(text); value && *value != m_value) {
        m_value = *value;
        emit valueChanged();
    }
}

void NumberField::setValue(qint64 value)
{
    const QString text = QLocale().toString(value);
    const bool changed = value != m_value;
    m_value = value;
    if (m_text != text) {
        m_text = text;
        emit textChanged();
    }
    if (changed)
        emit valueChanged();
}

qint64 NumberField::stepped(int direction) const
{
    // A step never moves away from the range: up does nothing at or above
    // the maximum, down nothing at or below the minimum. A typed value
    // outside the range steps back into it.
    if (direction > 0) {
        if (m_value >= m_maximum)
            return m_value;
        return m_value > m_maximum - m_step ? m_maximum : qMax(m_minimum, m_value + m_step);
    }
    if (m_value <= m_minimum)
        return m_value;
    return m_value < m_minimum + m_step ? m_minimum : qMin(m_maximum, m_value - m_step);
}

void NumberField::increment()
{
    setValue(stepped(1));
}

void NumberField::decrement()
{
    setValue(stepped(-1));
}

void NumberField::commit()
{
    setValue(m_value);
}
