#pragma once

#include <QString>

#include <functional>

// One immediate notification: shown at once, with the default sound.
struct NotificationRequest
{
    QString identifier;
    QString title;
    QString body;
};

// Where notifications go: the desktop's notification service in the program
// (DBusNotificationCenter); tests put a recording sink in its place. Calls are made and answered on the
// main thread; answers may come later, from the event loop.
class NotificationCenter
{
public:
    virtual ~NotificationCenter() = default;

    // granted: notifications can be shown; error: why the question failed
    // (empty when it did not).
    using AuthorizationHandler = std::function<void(bool granted, const QString &error)>;
    // error: why the notification was refused (empty when it was accepted).
    using CompletionHandler = std::function<void(const QString &error)>;

    virtual void requestAuthorization(AuthorizationHandler handler) = 0;
    virtual void add(const NotificationRequest &request, CompletionHandler handler) = 0;
};
