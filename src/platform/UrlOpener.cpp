#include "platform/UrlOpener.h"
#include "platform/SharedInstance.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QUrl>

Q_LOGGING_CATEGORY(lcOpener, "tessarwind.urlopener")

SystemBrowserOpener::SystemBrowserOpener(QString program)
    : m_program(std::move(program))
{ }

SystemBrowserOpener &SystemBrowserOpener::shared()
{
    return SharedInstance<SystemBrowserOpener>::get([] { return new SystemBrowserOpener; });
}

bool SystemBrowserOpener::isOpenable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http");
}

bool SystemBrowserOpener::openUrl(const QUrl &url)
{
    if (!isOpenable(url)) {
        qCWarning(lcOpener) << "refused to open an address that is no web page";
        return false;
    }
    // Detached: the browser outlives the wait, and xdg-open may stay behind
    // until the browser exits.
    const bool started = QProcess::startDetached(m_program, {url.toString(QUrl::FullyEncoded)});
    if (!started)
        qCWarning(lcOpener) << "could not start" << m_program;
    return started;
}
