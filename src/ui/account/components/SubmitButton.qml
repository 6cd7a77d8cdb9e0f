import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The sheet's main button ("Login", "Create Account"): a spinner while its
// page works.
AbstractButton {
    id: button

    property bool busy: false
    property bool ready: true

    Layout.fillWidth: true
    topPadding: 12
    bottomPadding: 12

    contentItem: Item {
        implicitHeight: label.implicitHeight

        Text {
            id: label

            objectName: "label"
            anchors.centerIn: parent
            visible: !button.busy
            text: button.text
            color: Colors.primaryDark
            font.pointSize: 14
            font.bold: true
        }

        Spinner {
            objectName: "spinner"
            anchors.centerIn: parent
            visible: button.busy
            height: Math.round((label.implicitHeight + 4) * 0.8)
            width: height
            color: Colors.primaryDark
        }
    }

    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, button.ready ? 0.92 : 0.5)
    }
}
