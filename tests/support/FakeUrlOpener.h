#pragma once

#include "platform/UrlOpener.h"

#include <QList>
#include <QUrl>

#include <functional>

// A browser for tests: records the pages it is asked to show and, when a
// reaction is set, runs it with the page (for instance routing a callback).
class FakeUrlOpener final : public UrlOpener
{
public:
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        if (onOpen)
            onOpen(url);
        return accept;
    }

    QList<QUrl> opened;
    std::function<void(const QUrl &)> onOpen;
    bool accept = true;
};
