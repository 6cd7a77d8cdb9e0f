#pragma once

#include "platform/UrlOpener.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <functional>

class QNetworkReply;
class UrlRouter;

// A browser driven by a test: it fetches the page it is asked to open,
// follows the link with the given element id, and hands the address that
// link redirects to to `redirected` (as the desktop would hand it to the
// program). Everything it opened is kept in `opened`.
class ScriptedBrowser final : public QObject, public UrlOpener
{
public:
    ScriptedBrowser(QString link, std::function<void(const QUrl &)> redirected);
    // Hands the address to the program's URL router.
    ScriptedBrowser(UrlRouter &router, QString link = QStringLiteral("continue"));

    bool openUrl(const QUrl &url, FailureHandler failed) override;

    QList<QUrl> opened;
    QUrl redirectedTo;
    QString failure;

private:
    void get(const QUrl &url, std::function<void(QNetworkReply *)> then);

    const QString m_link;
    const std::function<void(const QUrl &)> m_redirected;
    QNetworkAccessManager m_network;
};
