/*
 * Holds an hours field (0 to 12) and a minutes field (0 to 59, 25 at first), and either changing
 * re-announces canStart. start() turns them into a length, then hands startSession a history
 * record and a builder for the FocusSession.
 */
#include "ui/main/FocusSessionForm.h"

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "model/FocusSession.h"
#include "model/SessionTime.h"
#include "platform/Clock.h"
#include "ui/UiContext.h"
#include "ui/main/NumberField.h"
#include "ui/main/SessionTexts.h"

FocusSessionForm::FocusSessionForm(QObject *parent)
    : FocusSessionForm(UiContext::app().appState(), parent)
{ }

FocusSessionForm::FocusSessionForm(AppState &appState, QObject *parent)
    : SessionForm(appState, parent)
    , m_hours(new NumberField(0, 0, 12, 1, this))
    , m_minutes(new NumberField(25, 0, 59, 1, this))
{
    connect(m_hours, &NumberField::valueChanged, this, &FocusSessionForm::canStartChanged);
    connect(m_minutes, &NumberField::valueChanged, this, &FocusSessionForm::canStartChanged);
}

std::optional<qint64> FocusSessionForm::totalMinutes() const
{
    // With 1 and 30 this is 90. When SessionTexts::minutes gives nothing, canStart is false and
    // start() refuses.
    return SessionTexts::minutes(m_hours->value(), 60, m_minutes->value());
}

bool FocusSessionForm::start()
{
    const std::optional<qint64> total = totalMinutes();
    if (!total)
        return false;
    // Read once so the record and the session carry the same names.
    const QStringList blocklists = selectedBlocklists();
    const auto started
        = startSession<FocusSession>(NewHistoryRecord {QStringLiteral("focus"), *total, blocklists}, [&] {
              FocusSession session;
              session.blocklists = blocklists;
              session.durationMinutes = *total;
              session.startedAt = Clock::now();
              // The expiry is the start plus the total, e.g. 25 minutes after now with the form as
              // first shown.
              session.expiresAt = SessionTime::addMinutes(session.startedAt, *total);
              return session;
          });
    return started.has_value();
}
