import QtQuick
import Tessarwind

// Stands in for the screen until it is built: the frame loads it in place.
Item {
    objectName: "activeSessionsView"

    implicitWidth: 480
    implicitHeight: 200

    Text {
        objectName: "placeholderTitle"
        anchors.centerIn: parent
        text: "ActiveSessionsView"
        color: Colors.gray400
        font.pointSize: 14
        font.weight: Font.Medium
    }
}
