#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class BlockingNotice;

// The main window's notice that blocking could not start: shown while a
// session wants blocking and the local proxy cannot listen, gone once it
// does.
class BlockingNoticeModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(BlockingNoticeModel)

    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY changed)

public:
    explicit BlockingNoticeModel(QObject *parent = nullptr);
    BlockingNoticeModel(BlockingNotice &notice, QObject *parent = nullptr);

    bool shown() const;
    QString title() const;
    QString message() const;

signals:
    void changed();

private:
    BlockingNotice &m_notice;
};
