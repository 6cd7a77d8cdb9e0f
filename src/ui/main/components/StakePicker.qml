pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// "Stake (optional)": one chip per authorised stake not yet in use, or a
// hint where there is none. The state lives in a StakeSelection.
Column {
    id: picker

    required property StakeSelection selection

    objectName: "stakePicker"
    spacing: 8

    Text {
        text: "Stake (optional)"
        color: Colors.gray600
        font.pointSize: 12
        font.weight: Font.Medium
    }

    Text {
        objectName: "noStakesHint"
        visible: picker.selection.chips.count === 0
        text: "No active stakes. Authorize one in the Commitment tab."
        color: Colors.gray400
        font.pointSize: 11
    }

    Flow {
        width: picker.width
        spacing: 8
        visible: picker.selection.chips.count > 0

        Repeater {
            model: picker.selection.chips

            AbstractButton {
                id: chip

                required property int index
                required property string stakeId
                required property string amountText
                required property bool isTrial
                readonly property bool chosen: picker.selection.selectedId === stakeId

                objectName: "stakeChip" + index
                leftPadding: 12
                rightPadding: 12
                topPadding: 6
                bottomPadding: 6
                text: amountText
                onClicked: picker.selection.toggle(stakeId)

                contentItem: Row {
                    spacing: 4

                    Text {
                        objectName: "chipAmount"
                        anchors.verticalCenter: parent.verticalCenter
                        text: chip.text
                        color: chip.chosen ? "white" : Colors.gray700
                        font.pointSize: 12
                        font.weight: Font.DemiBold
                    }

                    Text {
                        objectName: "chipTrial"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: chip.isTrial
                        text: "TRIAL"
                        color: chip.chosen ? Qt.rgba(1, 1, 1, 0.8) : Colors.purple
                        font.pointSize: 9
                        font.bold: true
                    }
                }
                background: Rectangle {
                    radius: 8
                    color: chip.chosen ? Colors.warning : Colors.gray100
                    border.width: 1
                    border.color: chip.chosen ? Colors.warningDark : Colors.gray200
                }
            }
        }
    }
}
