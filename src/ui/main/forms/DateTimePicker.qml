import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// A field-style picker of a date (optional), an hour and a minute, with a
// stepper that moves the segment last chosen. The view-model keeps every
// edit at or after its earliest time.
Row {
    id: root

    required property DateTimeField field
    // The segment the stepper and the arrow keys move: "day", "hour" or "minute".
    property string segment: "hour"

    spacing: 8

    function step(direction) {
        if (segment === "day")
            field.stepDay(direction)
        else if (segment === "minute")
            field.stepMinute(direction)
        else
            field.stepHour(direction)
    }

    Rectangle {
        id: box

        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: segments.implicitWidth + 16
        implicitHeight: segments.implicitHeight + 12
        radius: 8
        color: "white"
        border.width: 1
        border.color: Colors.gray200

        Row {
            id: segments

            anchors.centerIn: parent
            spacing: 2

            AbstractButton {
                id: dateButton

                objectName: root.objectName + "Date"
                visible: root.field.showsDate
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 4
                rightPadding: 10
                onClicked: {
                    root.segment = "day"
                    calendar.open()
                }

                contentItem: Row {
                    spacing: 6

                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "calendar"
                        pointSize: 11
                        color: Colors.gray500
                    }

                    Text {
                        objectName: "text"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.field.dateText
                        color: Colors.gray800
                        font.pointSize: 13
                    }
                }
                background: Rectangle {
                    radius: 4
                    color: root.segment === "day" && root.activeFocus ? Colors.primaryLight : "transparent"
                }

                CalendarPopup {
                    id: calendar

                    y: dateButton.height + 6
                    field: root.field
                }
            }

            TimeSegment {
                objectName: root.objectName + "Hour"
                value: root.field.hourText
                onFocused: root.segment = "hour"
                onTyped: value => root.field.typeHour(value)
                onStepped: direction => root.field.stepHour(direction)
            }

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: ":"
                color: Colors.gray500
                font.pointSize: 13
            }

            TimeSegment {
                objectName: root.objectName + "Minute"
                value: root.field.minuteText
                onFocused: root.segment = "minute"
                onTyped: value => root.field.typeMinute(value)
                onStepped: direction => root.field.stepMinute(direction)
            }
        }
    }

    Stepper {
        objectName: root.objectName + "Stepper"
        anchors.verticalCenter: parent.verticalCenter
        onIncrement: root.step(1)
        onDecrement: root.step(-1)
    }
}
