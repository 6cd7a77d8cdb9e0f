import QtQuick
import QtQuick.Window
import Tessarwind

// The main window: "Tessarwind", 1100 × 700 at first (Scenes makes it
// smaller on a smaller screen), holding the main content. Closing it leaves
// the program running (in the tray where the desktop has one): starting the
// program again shows it.
Window {
    id: window

    objectName: "mainWindow"
    title: "Tessarwind"
    width: 1100
    height: 700
    // The smallest window in which every screen fits: the header cuts its
    // title short and the sub-tabs wrap on the way down to it.
    minimumWidth: 720
    minimumHeight: 480
    color: Colors.gray50

    MainContentView {
        anchors.fill: parent
        fullScreen: window.visibility === Window.FullScreen
    }

    Shortcut {
        // qmllint disable unqualified
        // StandardKey is missing from the type information of Qt 6.4.
        sequences: [StandardKey.Quit]
        // qmllint enable unqualified
        context: Qt.ApplicationShortcut
        onActivated: UiRoot.quit()
    }
}
