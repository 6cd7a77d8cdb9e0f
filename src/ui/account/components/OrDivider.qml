import QtQuick
import QtQuick.Layouts

// Two thin lines with "or" between them.
RowLayout {
    Layout.fillWidth: true
    spacing: 8

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(1, 1, 1, 0.2)
    }

    Text {
        text: "or"
        color: Qt.rgba(1, 1, 1, 0.5)
        font.pointSize: 12
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(1, 1, 1, 0.2)
    }
}
