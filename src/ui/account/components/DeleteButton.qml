import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The red "Delete" label of a button that removes something at once.
AbstractButton {
    id: button

    text: "Delete"
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6

    contentItem: Text {
        text: button.text
        color: "white"
        font.pointSize: 12
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 8
        color: Colors.danger
        opacity: button.pressed ? 0.85 : 1
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
