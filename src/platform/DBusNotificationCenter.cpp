#include "platform/DBusNotificationCenter.h"

#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

DBusNotificationCenter::DBusNotificationCenter(const QDBusConnection &connection)
    : m_connection(connection)
{ }

DBusNotificationCenter::~DBusNotificationCenter() = default;

QString DBusNotificationCenter::serviceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

QString DBusNotificationCenter::objectPath()
{
    return QStringLiteral("/org/freedesktop/Notifications");
}

QString DBusNotificationCenter::interfaceName()
{
    return QStringLiteral("org.freedesktop.Notifications");
}

void DBusNotificationCenter::requestAuthorization(AuthorizationHandler handler)
{
    if (!m_connection.isConnected()) {
        const QString reason = m_connection.lastError().isValid() ? m_connection.lastError().message()
                                                                  : QStringLiteral("No session bus");
        handler(false, reason);
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), interfaceName(), QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), &m_context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
        [handler = std::move(handler)](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            if (finished->isError())
                handler(false, finished->error().message());
            else
                handler(true, QString());
        });
}

void DBusNotificationCenter::add(const NotificationRequest &request, CompletionHandler handler)
{
    if (!m_connection.isConnected()) {
        handler(QStringLiteral("No session bus"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        serviceName(), objectPath(), interfaceName(), QStringLiteral("Notify"));
    const QVariantMap hints {
        {QStringLiteral("desktop-entry"), Bundle::desktopEntryId()},
        // The sound theme's name for the default sound of a message.
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
        {QStringLiteral("x-tessarwind-identifier"), request.identifier},
    };
    call << QCoreApplication::applicationName() // app_name
         << uint(0) // replaces_id: never replace another notification
         << QString() // app_icon
         << request.title << request.body << QStringList() // actions
         << hints << int(-1); // expire_timeout: the server's default
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), &m_context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
        [handler = std::move(handler)](QDBusPendingCallWatcher *finished) {
            finished->deleteLater();
            handler(finished->isError() ? finished->error().message() : QString());
        });
}
