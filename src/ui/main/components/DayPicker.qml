pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// "Days of Week": seven day buttons, Sunday first, purple while chosen.
Column {
    id: picker

    required property DaySelection selection

    objectName: "dayPicker"
    spacing: 8

    Text {
        text: "Days of Week"
        color: Colors.gray600
        font.pointSize: 12
        font.weight: Font.Medium
    }

    Row {
        spacing: 8

        Repeater {
            model: picker.selection.labels

            AbstractButton {
                id: day

                required property int index
                required property string modelData
                readonly property bool chosen: picker.selection.selectedFlags[index]

                objectName: "day_" + modelData
                width: 44
                height: 36
                text: modelData
                onClicked: picker.selection.toggle(index)

                contentItem: Text {
                    text: day.text
                    color: day.chosen ? "white" : Colors.gray600
                    font.pointSize: 12
                    font.weight: Font.Medium
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: day.chosen ? Colors.purple : Colors.gray100
                }
            }
        }
    }
}
