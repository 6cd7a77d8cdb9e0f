#pragma once

#include <QString>
#include <QtGlobal>

class NotificationCenter;

// What a notification shows; it always plays the default sound.
struct NotificationContent
{
    QString title;
    QString body;
};

// Posts the program's immediate notifications: a plain session has started,
// a pomodoro phase has begun, a pomodoro is complete, a staked session goes
// on. Nothing is posted until requestPermission() has found the program
// running with a bundle identifier (see Bundle). Main thread only.
class NotificationService final
{
public:
    // center: where notifications go; it must outlive the service.
    explicit NotificationService(NotificationCenter &center);
    Q_DISABLE_COPY_MOVE(NotificationService)

    bool isAvailable() const { return m_isAvailable; }

    void requestPermission();

    void sendSessionStarted(int durationMinutes);
    void sendPomodoroPhase(bool isWorkPhase, int cycle, int totalCycles);
    void sendSessionComplete();
    // text: "stake of $5.00" or "trial stake of $5.00".
    void sendSessionContinues(const QString &text);

    void deliver(const QString &identifierPrefix, const NotificationContent &content);

private:
    NotificationCenter &m_center;
    bool m_isAvailable = false;
};
