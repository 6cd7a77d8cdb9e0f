import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// A sub-tab of the session card: a capsule, tinted while selected.
AbstractButton {
    id: button

    property bool selected: false

    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6

    contentItem: Text {
        objectName: "label"
        text: button.text
        font.pointSize: 14.4
        font.weight: button.selected ? Font.DemiBold : Font.Normal
        color: button.selected ? Colors.primary : Colors.gray500
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 20
        color: button.selected ? Colors.primaryLight : "transparent"
        border.width: 1
        border.color: button.selected ? "transparent" : Colors.gray200
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
