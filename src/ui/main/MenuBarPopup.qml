import QtQuick
import QtQuick.Window
import Tessarwind

// The tray icon's popup: a frameless window as tall as the overview.
Window {
    id: popup

    signal openMainWindowRequested

    objectName: "menuBarPopup"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: view.width
    height: view.implicitHeight
    color: "white"

    MenuBarView {
        id: view

        onOpenMainWindow: popup.openMainWindowRequested()
    }
}
