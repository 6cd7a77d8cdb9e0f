#pragma once

#include <QString>

class QUrl;

// Shows a web page to the user. The program uses the system browser
// (SystemBrowserOpener); tests script a browser of their own.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // False when the page could not be shown at all.
    virtual bool openUrl(const QUrl &url) = 0;
};

// Opens http and https pages with xdg-open, given the address as a single
// argument (never through a shell). Other schemes are refused: the address
// comes from the network, and xdg-open would hand a file: or custom-scheme
// address to whatever program claims it.
class SystemBrowserOpener final : public UrlOpener
{
public:
    explicit SystemBrowserOpener(QString program = QStringLiteral("xdg-open"));

    static SystemBrowserOpener &shared();
    static bool isOpenable(const QUrl &url);

    bool openUrl(const QUrl &url) override;

private:
    QString m_program;
};
