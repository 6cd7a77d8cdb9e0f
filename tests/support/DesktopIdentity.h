#pragma once

#include <QByteArray>
#include <QString>

// Decides, for as long as it lives, whether the program counts as an
// installed application with a bundle identifier: the XDG data folders point
// into the given home, with or without the program's desktop entry.
class DesktopIdentity final
{
public:
    DesktopIdentity(const QString &home, bool installed);
    ~DesktopIdentity();

    DesktopIdentity(const DesktopIdentity &) = delete;
    DesktopIdentity &operator=(const DesktopIdentity &) = delete;

private:
    QByteArray m_oldDataHome;
    QByteArray m_oldDataDirs;
    bool m_hadDataHome;
    bool m_hadDataDirs;
};
