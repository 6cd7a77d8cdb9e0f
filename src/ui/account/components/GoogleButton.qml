import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// "Continue with Google" on the e-mail sheet; never disabled.
AbstractButton {
    id: button

    Layout.fillWidth: true
    topPadding: 12
    bottomPadding: 12

    contentItem: Item {
        implicitHeight: row.implicitHeight

        Row {
            id: row

            anchors.centerIn: parent
            spacing: 12

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "globe"
                pointSize: 16
                color: "white"
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Continue with Google"
                color: "white"
                font.pointSize: 14
                font.weight: Font.DemiBold
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: Qt.rgba(1, 1, 1, button.pressed ? 0.2 : 0.12)
        border.width: 2
        border.color: Qt.rgba(1, 1, 1, 0.25)
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
