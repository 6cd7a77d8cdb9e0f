#pragma once

#include "platform/NotificationCenter.h"

#include <QDBusConnection>
#include <QObject>

// Notifications through the desktop's notification service, the
// org.freedesktop.Notifications interface on the session bus. Authorisation
// means that a notification service answers on the bus: the freedesktop
// protocol has no permission question of its own, the user allows or silences
// the program in the desktop's settings.
class DBusNotificationCenter final : public NotificationCenter
{
public:
    explicit DBusNotificationCenter(const QDBusConnection &connection = QDBusConnection::sessionBus());
    ~DBusNotificationCenter() override;

    void requestAuthorization(AuthorizationHandler handler) override;
    void add(const NotificationRequest &request, CompletionHandler handler) override;

    static QString serviceName();
    static QString objectPath();
    static QString interfaceName();

private:
    QDBusConnection m_connection;
    QObject m_context; // parent of the reply watchers; answers stop with it
};
