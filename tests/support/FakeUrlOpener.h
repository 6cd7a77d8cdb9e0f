#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QTimer>
#include <QUrl>

#include <functional>

// A browser for tests: records the pages it is asked to show and, when a
// reaction is set, runs it with the page (for instance routing a callback).
// With laterFailure set, it takes the page and then reports that failure,
// as a launcher that finds no browser does.
class FakeUrlOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl &url, FailureHandler failed) override
    {
        opened.append(url);
        if (onOpen)
            onOpen(url);
        if (accept && !laterFailure.isEmpty())
            QTimer::singleShot(0, [failed, reason = laterFailure] { failed(reason); });
        return accept;
    }

    QList<QUrl> opened;
    std::function<void(const QUrl &)> onOpen;
    bool accept = true;
    QString laterFailure;
};
