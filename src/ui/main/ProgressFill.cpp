/*
 * Turns a raw progress value into the clamped fraction a bar draws, and decides for each change
 * whether it eases.
 */
#include "ui/main/ProgressFill.h"

#include <cmath>

double ProgressFill::clamp(double value)
{
    // Written as !(value > 0) so that NaN also gives 0, because every comparison with NaN is
    // false.
    if (!(value > 0))
        return 0;
    return value > 1 ? 1 : value;
}

bool ProgressFill::easesStep(double fromFraction, double toFraction)
{
    return std::abs(toFraction - fromFraction) >= kSmallestEasedStep;
}

void ProgressFill::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    const double fraction = clamp(value);
    // The bar reads eases when the fraction changes, so it is told first.
    const bool eases = easesStep(m_fraction, fraction);
    // A value that clamps to the same fraction (1.5 after 2) leaves eases and fraction alone but
    // still notifies value.
    if (fraction != m_fraction && eases != m_eases) {
        m_eases = eases;
        emit easesChanged();
    }
    if (fraction != m_fraction) {
        m_fraction = fraction;
        emit fractionChanged();
    }
    emit valueChanged();
}
