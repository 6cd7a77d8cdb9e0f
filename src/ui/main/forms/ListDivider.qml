import QtQuick
import Tessarwind

// A divider with 8 points of space above and below it.
Item {
    implicitHeight: 17

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: Colors.gray200
    }
}
