/*
 * Posts notifications through NotificationCenter once requestPermission() has enabled them. Each
 * send method builds a title and body and hands them to deliver(). deliver() drops them while the
 * service is unavailable and otherwise posts them under a fresh identifier. Results of the
 * authorization request and of posting are only logged to the console.
 */
#include "engine/NotificationService.h"

#include "platform/Bundle.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"

#include <QUuid>

NotificationService::NotificationService(NotificationCenter &center)
    : m_center(center)
{ }

void NotificationService::requestPermission()
{
    // With no bundle identifier the service stays unavailable, so every later deliver() returns at
    // once.
    if (Bundle::identifier().isEmpty()) {
        m_isAvailable = false;
        Console::warning(QStringLiteral(
            "NotificationService: No bundle identifier — notifications disabled (run as .app to enable)"));
        return;
    }
    // Available at once: a refusal only means the desktop does not show them.
    m_isAvailable = true;
    // The callback only logs. It never changes m_isAvailable, so a refusal still leaves deliver()
    // posting.
    m_center.requestAuthorization([](bool granted, const QString &error) {
        if (!error.isEmpty())
            Console::warning(QStringLiteral("NotificationService: Permission error: ") + error);
        Console::info(QStringLiteral("NotificationService: Permission granted: ")
            + (granted ? QStringLiteral("true") : QStringLiteral("false")));
    });
}

void NotificationService::sendSessionStarted(int durationMinutes)
{
    deliver(QStringLiteral("session-started"),
        {QStringLiteral("Focus Session Started"),
            QStringLiteral("Your %1-minute focus session has begun. Stay focused!").arg(durationMinutes)});
}

// The break message carries no cycle numbers; work and break share one identifier prefix.
void NotificationService::sendPomodoroPhase(bool isWorkPhase, int cycle, int totalCycles)
{
    if (isWorkPhase) {
        deliver(QStringLiteral("pomodoro-phase"),
            {QStringLiteral("Work Phase Started"),
                QStringLiteral("Cycle %1/%2 — Time to focus!").arg(cycle).arg(totalCycles)});
    } else {
        deliver(QStringLiteral("pomodoro-phase"),
            {QStringLiteral("Break Time!"), QStringLiteral("Take a break. You've earned it.")});
    }
}

void NotificationService::sendSessionComplete()
{
    deliver(QStringLiteral("session-completed"),
        {QStringLiteral("Session Complete!"), QStringLiteral("Great work! Your focus session has ended.")});
}

void NotificationService::sendSessionContinues(const QString &text)
{
    deliver(QStringLiteral("session-continues"),
        {QStringLiteral("Session Continues"),
            QStringLiteral("Keep going and stay focused! Your ") + text
                + QStringLiteral(" remains active!")});
}

void NotificationService::deliver(const QString &identifierPrefix, const NotificationContent &content)
{
    if (!m_isAvailable)
        return;
    // A new id every time, so no notification replaces another.
    const QString identifier
        = identifierPrefix + u'-' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Only a non-empty error is logged; success is silent.
    m_center.add({identifier, content.title, content.body}, [](const QString &error) {
        if (!error.isEmpty())
            Console::warning(QStringLiteral("NotificationService: Failed to send: ") + error);
    });
}
