#include "support/ScriptedBrowser.h"

#include "platform/UrlRouter.h"

#include <QNetworkReply>
#include <QRegularExpression>

ScriptedBrowser::ScriptedBrowser(UrlRouter &router, QString linkId, QObject *parent)
    : QObject(parent)
    , m_router(router)
    , m_linkId(std::move(linkId))
{
}

bool ScriptedBrowser::openUrl(const QUrl &url)
{
    opened.append(url);
    get(url, [this, url](QNetworkReply *page) {
        const QString html = QString::fromUtf8(page->readAll());
        const auto match
            = QRegularExpression(QStringLiteral("id=\"%1\" href=\"([^\"]+)\"").arg(m_linkId)).match(html);
        if (!match.hasMatch()) {
            failure = QStringLiteral("no link %1 on %2").arg(m_linkId, url.toString());
            return;
        }
        QString href = match.captured(1);
        href.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        get(url.resolved(QUrl(href)), [this](QNetworkReply *reply) {
            delivered = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (delivered.scheme() != QLatin1String("tessarwind")) {
                failure = QStringLiteral("the page sent the browser to ") + delivered.toString();
                return;
            }
            m_router.route(delivered);
        });
    });
    return true;
}

void ScriptedBrowser::get(const QUrl &url, std::function<void(QNetworkReply *)> then)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, then] {
        reply->deleteLater();
        then(reply);
    });
}
