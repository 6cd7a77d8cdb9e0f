#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

class NotificationService;

// What the user is told while a session wants blocking and the local proxy
// cannot listen (another program holds its port, say): the window shows it
// until blocking starts, and a notification says it once each time it
// appears. Main thread only.
class BlockingNotice final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BlockingNotice)

public:
    // notifications must outlive the notice.
    explicit BlockingNotice(NotificationService &notifications, QObject *parent = nullptr);

    bool isShown() const { return !m_message.isEmpty(); }
    static QString title();
    // Empty while not shown.
    QString message() const { return m_message; }

    // The proxy could not listen on this port, for the system's reason.
    void show(quint16 port, const QString &reason);
    // Blocking started, or is no longer wanted.
    void clear();

signals:
    void changed();

private:
    NotificationService &m_notifications;
    QString m_message;
    // The notification for what is shown has gone out.
    bool m_notified = false;
};
