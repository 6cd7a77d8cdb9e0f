import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// A small white-on-red button ("Cancel", "Delete", "End Pomodoro"); its
// colour can be changed for the milder ends.
AbstractButton {
    id: button

    property color fill: Colors.danger

    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6

    contentItem: Text {
        objectName: "label"
        text: button.text
        color: "white"
        font.pointSize: 12
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 8
        color: button.fill
        opacity: button.pressed ? 0.85 : 1
    }

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
