#pragma once

#include "ui/main/SessionForm.h"

#include <optional>

#include "ui/main/NumberField.h"

// The plain focus session form: a duration in hours and minutes, blocklists
// and an optional stake. A duration below one minute, or one too long to
// hold, cannot be started.
class FocusSessionForm : public SessionForm
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(NumberField *hours READ hours CONSTANT)
    Q_PROPERTY(NumberField *minutes READ minutes CONSTANT)
    Q_PROPERTY(bool canStart READ canStart NOTIFY canStartChanged)

public:
    // Over the program's AppState (UiContext), as the screen makes it.
    explicit FocusSessionForm(QObject *parent = nullptr);
    explicit FocusSessionForm(AppState &appState, QObject *parent = nullptr);

    NumberField *hours() const { return m_hours; }
    NumberField *minutes() const { return m_minutes; }
    // hours × 60 + minutes, when it is a length a session can have.
    std::optional<qint64> totalMinutes() const;
    bool canStart() const { return totalMinutes().has_value(); }

    // Starts the session; false when it could not start or the stake was declined.
    Q_INVOKABLE bool start();

signals:
    void canStartChanged();

private:
    NumberField *m_hours;
    NumberField *m_minutes;
};
