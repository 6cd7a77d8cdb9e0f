import QtQuick
import Tessarwind

// A rounded track with a fill of value × width; the value is clamped to 0…1
// and a jump of it eases out over 0.3 seconds (ProgressFill decides which
// changes ease).
Item {
    id: bar

    property real value: 0
    property color color: Colors.success
    property real barHeight: 8

    objectName: "progressBar"
    implicitHeight: barHeight
    height: barHeight

    ProgressFill {
        id: progress

        value: bar.value
    }

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: bar.barHeight / 2
        color: Colors.gray200
    }

    Rectangle {
        property real shown: progress.fraction

        objectName: "fill"
        height: parent.height
        width: parent.width * shown
        radius: bar.barHeight / 2
        color: bar.color
        visible: width > 0

        Behavior on shown {
            enabled: progress.eases

            NumberAnimation {
                duration: 300
                easing.type: Easing.OutCubic
            }
        }
    }
}
