/*
 * Keeps the proxy-failure message for the window and posts one system notification per appearance:
 * show rebuilds the text and emits changed only when it differs, and clear hides it and rearms the
 * notification.
 */
#include "app/BlockingNotice.h"

#include "engine/NotificationService.h"

BlockingNotice::BlockingNotice(NotificationService &notifications, QObject *parent)
    : QObject(parent)
    , m_notifications(notifications)
{ }

QString BlockingNotice::title()
{
    return QStringLiteral("Blocking could not start");
}

void BlockingNotice::show(quint16 port, const QString &reason)
{
    const QString message = QStringLiteral("Tessarwind could not listen on port %1: %2. Sites are not "
                                           "blocked until it can; it keeps trying.")
                                .arg(port)
                                .arg(reason.isEmpty() ? QStringLiteral("unknown error") : reason);
    // Retries with the same port and reason emit no change.
    if (message != m_message) {
        m_message = message;
        emit changed();
    }
    // At launch the notifications are not available yet: the next try, a
    // few seconds on, posts it.
    if (!m_notified && m_notifications.isAvailable()) {
        m_notified = true;
        m_notifications.deliver(QStringLiteral("blocking-failed"), {title(), m_message});
    }
}

void BlockingNotice::clear()
{
    // Rearmed even when nothing was shown, so the next failure notifies again.
    m_notified = false;
    if (m_message.isEmpty())
        return;
    m_message.clear();
    emit changed();
}
