#include "platform/UrlOpener.h"

#include "platform/Console.h"

#include <QFileInfo>
#include <QProcess>
#include <QUrl>

SystemBrowserOpener::SystemBrowserOpener(QString program)
    : m_program(std::move(program))
{ }

bool SystemBrowserOpener::isOpenable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http");
}

bool SystemBrowserOpener::openUrl(const QUrl &url, FailureHandler failed)
{
    if (!isOpenable(url)) {
        Console::warning(QStringLiteral("UrlOpener: refused to open an address that is no web page"));
        return false;
    }
    // Watched, not detached: xdg-open starts fine and then ends with a
    // status of its own when no browser can show the page. It may stay
    // until the browser exits; the browser outlives it either way.
    auto *process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = QFileInfo(m_program).fileName();
    QObject::connect(process, &QProcess::finished, process,
        [process, program, failed](int exitCode, QProcess::ExitStatus exitStatus) {
            process->deleteLater();
            if (exitStatus == QProcess::NormalExit && exitCode == 0)
                return;
            const QString how = exitStatus == QProcess::NormalExit
                ? QStringLiteral("ended with status %1").arg(exitCode)
                : QStringLiteral("crashed");
            Console::warning(QStringLiteral("UrlOpener: %1 %2").arg(program, how));
            if (failed)
                failed(QStringLiteral("No web browser could show the page (%1 %2).").arg(program, how));
        });
    process->start(m_program, {url.toString(QUrl::FullyEncoded)});
    if (!process->waitForStarted()) {
        Console::warning(QStringLiteral("UrlOpener: could not start ") + m_program);
        delete process;
        return false;
    }
    return true;
}
