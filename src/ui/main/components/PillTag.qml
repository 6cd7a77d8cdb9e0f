import QtQuick
import Tessarwind

// A capsule of one short text in its two colours.
Rectangle {
    id: pill

    property string text
    property color foreground: Colors.primaryDark
    property color background: Colors.primaryLight

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 4
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: background

    Text {
        id: label

        objectName: "pillText"
        anchors.centerIn: parent
        text: pill.text
        color: pill.foreground
        font.pointSize: 11
        font.weight: Font.DemiBold
    }
}
