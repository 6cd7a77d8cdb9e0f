#pragma once

#include <QString>

// The program's identity as an installed desktop application.
//
// On macOS an application has a bundle identifier when it runs from its
// application bundle; a bare executable has none. The Linux counterpart is the
// desktop entry: a program is an installed application when its entry
// "com.tessarwind.Tessarwind.desktop" lies in an "applications" folder of the
// XDG data folders ($XDG_DATA_HOME, else ~/.local/share; $XDG_DATA_DIRS, else
// /usr/local/share and /usr/share). Its desktop file id is then the bundle
// identifier; notification servers use the same id (the "desktop-entry" hint)
// to name, group and allow the program's notifications. A build run from its
// build folder without an installed entry has none, like a bare executable.
class Bundle final
{
public:
    Bundle() = delete;

    // The desktop file id the program is installed under (without ".desktop").
    static QString desktopEntryId();

    // The bundle identifier, or an empty text when the program has none.
    // Looked up afresh at every call.
    static QString identifier();
};
