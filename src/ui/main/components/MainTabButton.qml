import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// A tab of the main window: symbol and label, with a 2-point underline while
// selected. The whole label is clickable.
AbstractButton {
    id: button

    property string symbol
    property bool selected: false

    padding: 0

    contentItem: Column {
        Row {
            leftPadding: 16
            rightPadding: 16
            topPadding: 8
            bottomPadding: 8
            spacing: 6

            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: button.symbol
                pointSize: 14.4
                color: button.selected ? Colors.primary : Colors.gray400
            }

            Text {
                objectName: "label"
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font.pointSize: 14.4
                font.weight: Font.DemiBold
                color: button.selected ? Colors.primary : Colors.gray400
            }
        }

        Rectangle {
            objectName: "underline"
            width: parent.width
            height: 2
            color: button.selected ? Colors.primary : "transparent"
        }
    }

    background: Item {}

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
