import QtQuick
import QtQuick.Window
import Tessarwind

// The main window: "Tessarwind", 1100 × 700 at first, holding the main
// content. Closing it leaves the program running in the tray.
Window {
    id: window

    objectName: "mainWindow"
    title: "Tessarwind"
    width: 1100
    height: 700
    color: Colors.gray50

    MainContentView {
        anchors.fill: parent
        fullScreen: window.visibility === Window.FullScreen
    }

    Shortcut {
        sequences: [StandardKey.Quit]
        context: Qt.ApplicationShortcut
        onActivated: UiRoot.quit()
    }
}
