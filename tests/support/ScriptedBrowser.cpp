#include "support/ScriptedBrowser.h"

#include "platform/UrlRouter.h"

#include <QNetworkReply>
#include <QRegularExpression>

ScriptedBrowser::ScriptedBrowser(QString link, std::function<void(const QUrl &)> redirected)
    : m_link(std::move(link))
    , m_redirected(std::move(redirected))
{ }

ScriptedBrowser::ScriptedBrowser(UrlRouter &router, QString link)
    : ScriptedBrowser(std::move(link), [&router](const QUrl &callback) { router.route(callback); })
{ }

bool ScriptedBrowser::openUrl(const QUrl &url, FailureHandler)
{
    opened.append(url);
    get(url, [this, url](QNetworkReply *page) {
        const QString html = QString::fromUtf8(page->readAll());
        const QRegularExpression anchor(QStringLiteral("<a id=\"%1\" href=\"([^\"]+)\"").arg(m_link));
        const auto match = anchor.match(html);
        if (!match.hasMatch()) {
            failure = QStringLiteral("no %1 link on the page").arg(m_link);
            return;
        }
        // The page writes its links HTML-escaped.
        QString href = match.captured(1);
        href.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        get(url.resolved(QUrl(href)), [this](QNetworkReply *reply) {
            redirectedTo = reply->header(QNetworkRequest::LocationHeader).toUrl();
            m_redirected(redirectedTo);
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
