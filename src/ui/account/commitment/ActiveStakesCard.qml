pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// 4. Active Stakes: the stakes held and not yet used, edited or removed.
CommitmentCard {
    id: root
    required property CommitmentViewModel vm

    // The outlined buttons of an active stake; a disabled one is grey.
    component RowButton: AbstractButton {
        id: rowButton
        property string symbol
        property color tint
        property color outline
        readonly property color shownTint: enabled ? tint : Colors.gray400
        readonly property color shownOutline: enabled ? outline : Qt.rgba(Colors.gray300.r, Colors.gray300.g, Colors.gray300.b, 0.3)
        leftPadding: 12
        rightPadding: 12
        topPadding: 5
        bottomPadding: 5
        contentItem: RowLayout {
            spacing: 4
            Icon { name: rowButton.symbol; pointSize: 11; color: rowButton.shownTint }
            Label { text: rowButton.text; font.pointSize: 11; font.weight: Font.Medium; color: rowButton.shownTint }
        }
        background: Rectangle { radius: 8; color: "transparent"; border.width: 1; border.color: rowButton.shownOutline }
    }

    objectName: "activeStakesCard"
    CardTitle { text: "Active Stakes" }
    Label {
        objectName: "noActiveStakes"
        visible: root.vm.activeStakes.count === 0
        text: "No active stakes. Start a session with a stake above."
        font.pointSize: 12; color: Colors.gray400
        Layout.topMargin: 12; Layout.bottomMargin: 12
    }
    Repeater {
        model: root.vm.activeStakes
        delegate: SessionCard {
            id: stakeRow
            required property string stakeId
            required property string amountText
            required property string badge
            required property bool isTrial
            required property bool locked
            required property string dateText
            required property bool editing
            required property bool saveEnabled
            required property bool removeEnabled
            objectName: "stakeRow_" + stakeId
            Layout.fillWidth: true
            accent: Colors.warning
            ColumnLayout {
                width: parent.width
                spacing: 12
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        spacing: 4
                        Label {
                            visible: !stakeRow.editing
                            objectName: "stakeAmount"
                            text: stakeRow.amountText
                            font.pointSize: 16; font.bold: true; color: Colors.warningDark
                        }
                        RowLayout {
                            visible: stakeRow.editing
                            spacing: 4
                            Label { text: "$"; font.pointSize: 16; font.bold: true; color: Colors.warningDark }
                            TextField {
                                id: editAmountField
                                objectName: "editAmountField"
                                // Wide enough for the placeholder once cleared.
                                implicitWidth: Math.max(60, Math.ceil(placeholderWidth.advanceWidth) + leftPadding + rightPadding)
                                placeholderText: "Amount"
                                text: stakeRow.editing ? root.vm.editingStakeAmountText : ""
                                font.pointSize: 16; font.bold: true
                                color: Colors.warningDark
                                leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
                                selectByMouse: true
                                background: Rectangle { radius: 6; color: "white"; border.color: Colors.warning }
                                onTextEdited: root.vm.setEditingStakeAmountText(text)
                                TextMetrics {
                                    id: placeholderWidth
                                    font: editAmountField.font
                                    text: editAmountField.placeholderText
                                }
                            }
                        }
                        RowLayout {
                            spacing: 4
                            PillTag {
                                visible: stakeRow.badge === "ASSIGNED"
                                text: "ASSIGNED"; foreground: Colors.successDark; background: Colors.successLight
                            }
                            PillTag {
                                visible: stakeRow.badge === "LINKED"
                                text: "LINKED"; foreground: Colors.warningDark; background: Colors.warningLight
                            }
                            Label {
                                visible: stakeRow.badge === "Authorized"
                                text: "Authorized"; font.pointSize: 11; color: Colors.gray500
                            }
                            PillTag {
                                visible: stakeRow.isTrial
                                text: "TRIAL"; foreground: Colors.purple; background: Colors.purpleLight
                            }
                        }
                    }
                    Item { Layout.fillWidth: true }
                    Icon { visible: stakeRow.locked; name: "lock.fill"; pointSize: 14; color: Colors.gray400 }
                    Label { text: stakeRow.dateText; font.pointSize: 11; color: Colors.gray400 }
                }
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Item { Layout.fillWidth: true }
                    RowButton {
                        objectName: "saveStakeButton"
                        visible: stakeRow.editing
                        enabled: stakeRow.saveEnabled
                        symbol: "checkmark"; text: "Save"
                        tint: Colors.success; outline: root.faded(Colors.success, 0.3)
                        onClicked: root.vm.saveStakeEdit(stakeRow.stakeId)
                    }
                    RowButton {
                        objectName: "cancelEditButton"
                        visible: stakeRow.editing
                        symbol: "xmark"; text: "Cancel"
                        tint: Colors.gray500; outline: Colors.gray300
                        onClicked: root.vm.cancelStakeEdit()
                    }
                    RowButton {
                        objectName: "editStakeButton"
                        visible: !stakeRow.editing && !stakeRow.locked
                        symbol: "pencil"; text: "Edit"
                        tint: Colors.primary; outline: root.faded(Colors.primary, 0.3)
                        onClicked: root.vm.startEditingStake(stakeRow.stakeId)
                    }
                    RowButton {
                        objectName: "removeStakeButton"
                        visible: !stakeRow.editing
                        enabled: stakeRow.removeEnabled
                        symbol: "trash"; text: "Remove"
                        tint: Colors.danger; outline: root.faded(Colors.danger, 0.3)
                        onClicked: root.vm.removeActiveStake(stakeRow.stakeId)
                    }
                }
            }
        }
    }
}
