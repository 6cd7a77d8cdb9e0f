#pragma once

#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QNetworkReply;

// The account picture: loaded from a web address and drawn filling a circle.
// While it loads, when it fails, or without an address, ready stays false and
// the window shows its symbol in the same place.
class AvatarImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_DISABLE_COPY_MOVE(AvatarImage)

    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)

public:
    explicit AvatarImage(QQuickItem *parent = nullptr);
    ~AvatarImage() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool ready() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

signals:
    void sourceChanged();
    void readyChanged();

private:
    void load();
    void setImage(const QImage &image);

    QUrl m_source;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
};
