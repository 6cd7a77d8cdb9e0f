import QtQuick
import Tessarwind

// A capsule of one short text in its two colours: 11 pt semibold, padded 8
// left and right unless the caller says otherwise.
Rectangle {
    id: pill

    property string text
    property color foreground: Colors.primaryDark
    property color background: Colors.primaryLight
    // A longer text is cut short with an ellipsis.
    property real maximumWidth: Infinity
    property real horizontalPadding: 8
    property int fontWeight: Font.DemiBold

    implicitWidth: label.implicitWidth + 2 * horizontalPadding
    implicitHeight: label.implicitHeight + 4
    width: Math.min(implicitWidth, maximumWidth)
    height: implicitHeight
    radius: height / 2
    color: background

    Text {
        id: label

        objectName: "pillText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, pill.width - (pill.implicitWidth - implicitWidth))
        text: pill.text
        elide: Text.ElideRight
        color: pill.foreground
        font.pointSize: 11
        font.weight: pill.fontWeight
    }
}
