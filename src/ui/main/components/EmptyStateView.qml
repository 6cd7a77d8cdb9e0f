import QtQuick
import Tessarwind

// A centred symbol, title and message where a list has nothing to show.
Item {
    id: empty

    property string icon
    property string title
    property string message

    objectName: "emptyStateView"
    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 64

    Column {
        id: column

        anchors.centerIn: parent
        width: Math.min(parent.width - 48, Math.max(titleText.implicitWidth, 300))
        spacing: 12

        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: empty.icon
            pointSize: 40
            color: Colors.gray300
        }

        Text {
            id: titleText

            objectName: "emptyStateTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: empty.title
            color: Colors.gray600
            font.pointSize: 16
            font.weight: Font.DemiBold
        }

        Text {
            objectName: "emptyStateMessage"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(300, parent.width)
            text: empty.message
            color: Colors.gray400
            font.pointSize: 12
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
