/*
 * Fetches the picture at source through the QML engine's network manager and paints it clipped to
 * an ellipse filling the item. Each new source stops the fetch in flight and clears the image
 * first, so ready goes false until the new reply arrives, and only the reply still held in m_reply
 * may set the image.
 */
#include "AvatarImage.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>

AvatarImage::AvatarImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

AvatarImage::~AvatarImage()
{
    // An unfinished fetch is stopped rather than left running once the item goes.
    if (m_reply)
        m_reply->abort();
}

void AvatarImage::setSource(const QUrl &source)
{
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
    load();
}

void AvatarImage::load()
{
    // A stopped fetch ends with an error, and a later one no longer matches m_reply, so neither
    // sets the image.
    if (m_reply) {
        m_reply->abort();
        m_reply = nullptr;
    }
    setImage({});
    const QString scheme = m_source.scheme().toLower();
    // Only web addresses are fetched; any other scheme, or an empty source, leaves the item
    // without an image.
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    // An item with no QML engine has no network manager, so nothing loads.
    QQmlEngine *engine = qmlEngine(this);
    QNetworkAccessManager *network = engine ? engine->networkAccessManager() : nullptr;
    if (!network)
        return;
    QNetworkRequest request(m_source);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = network->get(request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is deleted later in every case. A body that is not a readable image gives a
        // null image, so ready stays false.
        reply->deleteLater();
        if (reply != m_reply)
            return;
        m_reply = nullptr;
        if (reply->error() == QNetworkReply::NoError)
            setImage(QImage::fromData(reply->readAll()));
    });
}

void AvatarImage::setImage(const QImage &image)
{
    // ready follows whether the image is null, so readyChanged is sent only when that flips, not
    // when one picture replaces another.
    const bool wasReady = ready();
    m_image = image;
    update();
    if (wasReady != ready())
        emit readyChanged();
}

void AvatarImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF box(0, 0, width(), height());
    QPainterPath circle;
    circle.addEllipse(box);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(circle);
    // Stretched to fill, as the picture is shown at the avatar's size.
    painter->drawImage(box, m_image);
}
