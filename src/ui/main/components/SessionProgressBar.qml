import QtQuick
import Tessarwind

// A rounded track with a fill of value × width; the value is clamped to 0…1
// and changes of it ease out over 0.3 seconds.
Item {
    id: bar

    property real value: 0
    property color color: Colors.success
    property real barHeight: 8

    objectName: "progressBar"
    implicitHeight: barHeight
    height: barHeight

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: bar.barHeight / 2
        color: Colors.gray200
    }

    Rectangle {
        objectName: "fill"
        height: parent.height
        width: parent.width * Math.max(0, Math.min(1, bar.value))
        radius: bar.barHeight / 2
        color: bar.color
        visible: width > 0

        Behavior on width {
            NumberAnimation {
                duration: 300
                easing.type: Easing.OutCubic
            }
        }
    }
}
