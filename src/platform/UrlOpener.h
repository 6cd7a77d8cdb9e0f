#pragma once

#include <QString>

#include <functional>

class QUrl;

// Shows a web page to the user. The program uses the system browser
// (SystemBrowserOpener); tests script a browser of their own.
class UrlOpener
{
public:
    // Why the page could not be shown, in words for the user.
    using FailureHandler = std::function<void(const QString &reason)>;

    virtual ~UrlOpener() = default;
    // False when the page could not be shown at all. A failure found only
    // later (the browser launcher gave up) reaches failed, at most once;
    // failed may outlive its caller's interest and must check for that.
    virtual bool openUrl(const QUrl &url, FailureHandler failed) = 0;
};

// Opens http and https pages with xdg-open, given the address as a single
// argument (never through a shell). Other schemes are refused: the address
// comes from the network, and xdg-open would hand a file: or custom-scheme
// address to whatever program claims it.
class SystemBrowserOpener final : public UrlOpener
{
public:
    explicit SystemBrowserOpener(QString program = QStringLiteral("xdg-open"));

    static bool isOpenable(const QUrl &url);

    bool openUrl(const QUrl &url, FailureHandler failed) override;

private:
    QString m_program;
};
