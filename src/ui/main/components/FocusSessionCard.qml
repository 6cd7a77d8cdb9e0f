pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// A running focus session: title with the "Active" pill and the stake, the
// progress, the blocklists with the time left, and "End Session" when the
// card is given an end action (hasEnd).
SessionCard {
    id: card

    property real progress: 0
    property string remainingText          // "%d:%02d remaining"
    property string stakeText              // empty: no badge
    property var blocklists: []
    property bool hasEnd: false

    signal end

    objectName: "focusSessionCard"
    accent: Colors.success
    implicitHeight: column.implicitHeight + 32

    Column {
        id: column

        width: parent.width
        spacing: 8

        Item {
            width: parent.width
            height: Math.max(titleRow.height, badge.height)

            Row {
                id: titleRow

                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Text {
                    objectName: "focusCardTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Focus Session"
                    color: Colors.gray800
                    font.pointSize: 14
                    font.weight: Font.DemiBold
                }

                PillTag {
                    objectName: "activePill"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Active"
                    foreground: Colors.successDark
                    background: Colors.successLight
                }
            }

            StakeBadge {
                id: badge

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: card.stakeText.length > 0
                text: card.stakeText
            }
        }

        SessionProgressBar {
            width: parent.width
            value: card.progress
            color: Colors.success
            barHeight: 8
        }

        Item {
            width: parent.width
            height: Math.max(pills.height, remaining.height)

            Flow {
                id: pills

                objectName: "blocklistPills"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - remaining.width - 12
                spacing: 6

                Repeater {
                    model: card.blocklists

                    PillTag {
                        required property string modelData

                        text: modelData
                        maximumWidth: pills.width
                        foreground: Colors.primaryDark
                        background: Colors.primaryLight
                    }
                }
            }

            Text {
                id: remaining

                objectName: "remainingText"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: card.remainingText
                color: Colors.primary
                font.pointSize: 12
                font.weight: Font.Medium
            }
        }

        Item {
            visible: card.hasEnd
            width: parent.width
            height: endButton.height

            AbstractButton {
                id: endButton

                objectName: "endSessionButton"
                anchors.right: parent.right
                leftPadding: 16
                rightPadding: 16
                topPadding: 8
                bottomPadding: 8
                text: "End Session"
                onClicked: card.end()

                contentItem: Text {
                    text: endButton.text
                    color: "white"
                    font.pointSize: 12
                    font.weight: Font.DemiBold
                }
                background: Rectangle {
                    radius: 8
                    color: Colors.danger
                }
            }
        }
    }
}
