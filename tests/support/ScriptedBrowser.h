#pragma once

#include "platform/UrlOpener.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

class UrlRouter;

// Stands in for the user's browser on the stand-in's own pages (Google's
// consent page, the card set-up page): fetches the page it is asked to show,
// follows the link with the given id, and hands the tessarwind: address the
// page finally redirects to to the router, as the desktop would.
class ScriptedBrowser final : public QObject, public UrlOpener
{
    Q_OBJECT

public:
    ScriptedBrowser(UrlRouter &router, QString linkId, QObject *parent = nullptr);

    bool openUrl(const QUrl &url) override;

    QList<QUrl> opened;
    // The address delivered to the router, once there is one.
    QUrl delivered;
    QString failure;

private:
    void get(const QUrl &url, std::function<void(QNetworkReply *)> then);

    UrlRouter &m_router;
    const QString m_linkId;
    QNetworkAccessManager m_network;
};
