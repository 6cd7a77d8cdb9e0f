pragma ComponentBehavior: Bound

import QtQuick

// A small progress indicator: eight dots in a ring, the brightest stepping
// on about seven times a second. Only a step changes what is drawn (no
// animation asks for a frame each vsync), so a screen that waits costs about
// what an idle one does.
Item {
    id: spinner

    property color color: "white"
    property bool running: true
    property int step: 0

    implicitWidth: 16
    implicitHeight: 16

    Timer {
        interval: 150
        repeat: true
        running: spinner.running && spinner.visible
        onTriggered: spinner.step = (spinner.step + 1) % 8
    }

    Repeater {
        model: 8

        Rectangle {
            required property int index

            readonly property real angle: index * Math.PI / 4
            readonly property real reach: (Math.min(spinner.width, spinner.height) - width) / 2

            width: Math.max(2, Math.round(Math.min(spinner.width, spinner.height) / 5))
            height: width
            radius: width / 2
            color: spinner.color
            x: spinner.width / 2 - width / 2 + Math.sin(angle) * reach
            y: spinner.height / 2 - height / 2 - Math.cos(angle) * reach
            // The dot the step is on is whole; those behind it fade.
            opacity: 1 - 0.8 * ((spinner.step - index + 8) % 8) / 7
        }
    }
}
