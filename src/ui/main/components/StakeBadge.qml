import QtQuick
import Tessarwind

// The amount at stake ("$%.2f", made in C++) on an amber capsule.
Rectangle {
    id: badge

    property string text

    objectName: "stakeBadge"
    Accessible.role: Accessible.StaticText
    Accessible.name: "At stake: " + badge.text
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: Colors.warningLight
    border.width: 1
    border.color: Colors.stakeBadgeStroke

    Row {
        id: row

        leftPadding: 8
        rightPadding: 8
        topPadding: 3
        bottomPadding: 3
        spacing: 4

        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: "dollarsign.circle.fill"
            pointSize: 10
            color: Colors.warningDark
        }

        Text {
            objectName: "stakeBadgeText"
            anchors.verticalCenter: parent.verticalCenter
            text: badge.text
            color: Colors.warningDark
            font.pointSize: 11
            font.weight: Font.DemiBold
        }
    }
}
