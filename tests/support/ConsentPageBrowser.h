#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;
class UrlRouter;

// A browser for the stand-in's sign-in pages, driven by the test: it fetches
// the page it is asked to show, follows the link with the given id
// ("continue" or "cancel" on the Google consent page), and hands the address
// the page redirects to to the program's URL router, as the desktop does.
class ConsentPageBrowser final : public QObject, public UrlOpener
{
public:
    ConsentPageBrowser(UrlRouter &router, QString link = QStringLiteral("continue"));

    bool openUrl(const QUrl &url) override;

    QList<QUrl> opened;
    QUrl redirectedTo;
    QString failure;

private:
    void get(const QUrl &url, std::function<void(QNetworkReply *)> then);

    UrlRouter &m_router;
    const QString m_link;
    QNetworkAccessManager m_network;
};
