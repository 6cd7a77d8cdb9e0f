#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// What a progress bar fills for its value: the fraction, clamped to 0…1, and
// whether the change to it eases out over 0.3 seconds. A step smaller than a
// twentieth of the bar is drawn at once: that is the clock's steady advance
// (a second's share of a session or phase of a minute or more), and easing it
// would keep the window redrawing for a third of every second while a session
// runs. A jump (a new phase, a bar shown anew) eases.
class ProgressFill : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double fraction READ fraction NOTIFY fractionChanged)
    Q_PROPERTY(bool eases READ eases NOTIFY easesChanged)

public:
    // The smallest change of the fraction that eases.
    static constexpr double kSmallestEasedStep = 0.05;

    using QObject::QObject;

    double value() const { return m_value; }
    void setValue(double value);
    double fraction() const { return m_fraction; }
    bool eases() const { return m_eases; }

    // 0 for a value of 0 or less (or not a number), 1 above 1.
    static double clamp(double value);
    static bool easesStep(double fromFraction, double toFraction);

signals:
    void valueChanged();
    void fractionChanged();
    void easesChanged();

private:
    double m_value = 0;
    double m_fraction = 0;
    bool m_eases = false;
};
