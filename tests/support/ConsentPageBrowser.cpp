#include "support/ConsentPageBrowser.h"

#include "platform/UrlRouter.h"

#include <QNetworkReply>
#include <QRegularExpression>

ConsentPageBrowser::ConsentPageBrowser(UrlRouter &router, QString link)
    : m_router(router)
    , m_link(std::move(link))
{ }

bool ConsentPageBrowser::openUrl(const QUrl &url)
{
    opened.append(url);
    get(url, [this, url](QNetworkReply *page) {
        const QString html = QString::fromUtf8(page->readAll());
        const auto match
            = QRegularExpression(QStringLiteral("id=\"%1\" href=\"([^\"]+)\"").arg(m_link)).match(html);
        if (!match.hasMatch()) {
            failure = QStringLiteral("no %1 link on the page").arg(m_link);
            return;
        }
        QString href = match.captured(1);
        href.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        get(url.resolved(QUrl(href)), [this](QNetworkReply *reply) {
            redirectedTo = QUrl(QString::fromUtf8(reply->rawHeader("Location")));
            m_router.route(redirectedTo);
        });
    });
    return true;
}

void ConsentPageBrowser::get(const QUrl &url, std::function<void(QNetworkReply *)> then)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network.get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, then] {
        reply->deleteLater();
        then(reply);
    });
}
