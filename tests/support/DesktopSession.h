#pragma once

#include "support/TempHome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// A desktop session of its own, for as long as it lives: a temporary home and
// config folder, GSettings kept in a file there, the given desktop named, no
// session bus, and the networksetup and killall programs told of no JSON
// state and no log: as a user's own desktop runs them. Programs
// started meanwhile (the networksetup program, gsettings, the whole program)
// inherit it. Never the real user's settings.
class DesktopSession final
{
public:
    explicit DesktopSession(const QByteArray &desktop);
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    QString home() const { return m_home.path(); }

    // What the program printed on its standard output.
    static QString run(const QString &program, const QStringList &arguments);
    // The build tree's networksetup program.
    static QString networksetup(const QStringList &arguments);

    // "schema key value" with the value in GVariant text.
    void gsettingsSet(const QString &assignment) const;
    // Every key of org.gnome.system.proxy and its children, one a line.
    static QString gnomeSettings();
    // The keys the user has set (in the keyfile backend's file), sorted, as
    // "group key=value": a key at its default because it was never set is
    // not among them.
    QStringList gnomeUserSettings() const;

    QString kioslavercPath() const;
    QString kioslaverc() const;
    void writeKioslaverc(const QString &text) const;

private:
    void set(const char *name, const QByteArray &value);

    TempHome m_home;
    std::vector<std::pair<const char *, QByteArray>> m_saved;
};
