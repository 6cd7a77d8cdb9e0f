pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// Two small stacked arrow buttons, up over down.
Rectangle {
    id: stepper

    property bool canIncrement: true
    property bool canDecrement: true
    signal increment
    signal decrement

    implicitWidth: 20
    implicitHeight: 28
    radius: 5
    color: "white"
    border.width: 1
    border.color: Colors.gray200

    Column {
        anchors.fill: parent
        anchors.margins: 1

        Repeater {
            model: [true, false]

            AbstractButton {
                id: arrow

                required property bool modelData
                readonly property bool up: modelData

                objectName: up ? "up" : "down"
                width: parent.width
                height: parent.height / 2
                enabled: up ? stepper.canIncrement : stepper.canDecrement
                autoRepeat: true
                onClicked: up ? stepper.increment() : stepper.decrement()

                contentItem: Icon {
                    name: arrow.up ? "chevron.up" : "chevron.down"
                    pointSize: 7
                    color: arrow.enabled ? Colors.gray600 : Colors.gray300
                }
                background: Rectangle {
                    color: arrow.pressed ? Colors.gray100 : "transparent"
                    radius: 4
                }
            }
        }
    }
}
