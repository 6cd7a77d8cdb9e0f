import QtQuick
import Tessarwind

// "Start" or "End" over a time of day.
Column {
    property alias label: caption.text
    property alias time: value.text

    spacing: 2

    Text {
        id: caption

        color: Colors.gray400
        font.pointSize: 11
    }

    Text {
        id: value

        objectName: "time"
        color: Colors.gray700
        font.pointSize: 12
        font.weight: Font.Medium
    }
}
