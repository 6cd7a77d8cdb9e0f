pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// 3. Place a Stake: the mode, the amount, what happens, the button and the
// screen's error line.
CommitmentCard {
    id: root
    required property CommitmentViewModel vm

    // One half of the Trial / Real Money switch.
    component ModeHalf: AbstractButton {
        id: half
        property bool selected
        property string symbol
        property string detail
        property color idleTint
        readonly property color tint: selected ? "white" : idleTint
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        topPadding: 8
        bottomPadding: 8
        contentItem: Item {
            implicitHeight: halfRow.implicitHeight
            RowLayout {
                id: halfRow
                anchors.centerIn: parent
                spacing: 4
                Icon { name: half.symbol; pointSize: 12; color: half.tint }
                Label { text: half.text; font.pointSize: 12; font.weight: Font.DemiBold; color: half.tint }
                Label { visible: half.detail !== ""; text: half.detail; font.pointSize: 12; font.bold: true; color: half.tint }
            }
        }
        background: Rectangle { radius: 8; color: half.selected ? Colors.primary : "transparent" }
    }

    // A line of the outcome box: what completing and quitting early do.
    component OutcomeLine: RowLayout {
        id: outcomeLine
        property string symbol
        property color tint
        property string title
        property string detail
        spacing: 8
        Icon { name: parent.symbol; pointSize: 14; color: parent.tint }
        ColumnLayout {
            spacing: 2
            Label { text: outcomeLine.title; font.pointSize: 11; font.weight: Font.DemiBold; color: Colors.gray700 }
            Label { text: outcomeLine.detail; font.pointSize: 11; color: Colors.gray500 }
        }
    }

    objectName: "placeStakeCard"
    spacing: 16
    CardTitle { text: "Place a Stake" }
    ColumnLayout {
        objectName: "modeSelector"
        visible: root.vm.modeSelectorShown
        spacing: 8
        Layout.fillWidth: true
        Label { text: "Stake Mode"; font.pointSize: 12; font.weight: Font.Medium; color: Colors.gray600 }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: modeRow.implicitHeight + 6
            radius: 10
            color: Colors.gray100
            RowLayout {
                id: modeRow
                anchors.fill: parent
                anchors.margins: 3
                spacing: 0
                ModeHalf {
                    objectName: "trialModeButton"
                    selected: root.vm.useTrialCredits
                    symbol: "gift.fill"
                    text: "Trial"
                    detail: root.vm.creditsText
                    idleTint: Colors.primary
                    onClicked: root.vm.selectTrial()
                }
                ModeHalf {
                    objectName: "realMoneyModeButton"
                    selected: !root.vm.useTrialCredits
                    symbol: "creditcard.fill"
                    text: "Real Money"
                    idleTint: Colors.gray600
                    onClicked: root.vm.selectRealMoney()
                }
            }
        }
        Label {
            objectName: "modeNote"
            text: root.vm.modeNote
            font.pointSize: 11
            color: root.vm.useTrialCredits ? Colors.primary : Colors.gray500
        }
    }
    Label {
        text: "How much do you want to put on the line for your next session?"
        font.pointSize: 12; color: Colors.gray500
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    Rectangle {
        implicitWidth: amountRow.implicitWidth + 32
        implicitHeight: amountRow.implicitHeight + 24
        radius: 8
        color: "white"
        border.color: Colors.gray200
        RowLayout {
            id: amountRow
            anchors.centerIn: parent
            spacing: 4
            Label { text: "$"; font.pointSize: 20; font.bold: true; color: Colors.gray500 }
            TextField {
                id: amountField
                objectName: "stakeAmountField"
                implicitWidth: 80
                placeholderText: "5"
                text: root.vm.stakeAmountText
                font.pointSize: 20; font.bold: true
                color: Colors.gray800
                padding: 0
                background: null
                selectByMouse: true
                onTextEdited: root.vm.setStakeAmountText(text)
                onEditingFinished: root.vm.finishStakeAmountEditing()
            }
        }
    }
    RowLayout {
        spacing: 8
        Repeater {
            model: root.vm.presets
            delegate: AbstractButton {
                id: preset
                required property var modelData
                objectName: "preset" + modelData.amount
                leftPadding: 12; rightPadding: 12; topPadding: 6; bottomPadding: 6
                contentItem: Label {
                    text: preset.modelData.label
                    font.pointSize: 12; font.weight: Font.DemiBold
                    color: preset.modelData.selected ? "white" : Colors.gray700
                }
                background: Rectangle { radius: 8; color: preset.modelData.selected ? Colors.primary : Colors.gray100 }
                // The presets are made anew by the pick, this button
                // with them: the amount field follows its binding.
                onClicked: root.vm.pickPreset(modelData.amount)
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: outcomes.implicitHeight + 24
        radius: 8
        color: Colors.gray50
        ColumnLayout {
            id: outcomes
            anchors.centerIn: parent
            spacing: 8
            OutcomeLine { symbol: "checkmark.circle.fill"; tint: Colors.success; title: "Complete session"; detail: "Authorization cancelled -- no charge" }
            OutcomeLine { symbol: "xmark.circle.fill"; tint: Colors.danger; title: "Quit early"; detail: root.vm.quitEarlyDetail }
        }
    }
    MainButton {
        objectName: "placeStakeButton"
        text: root.vm.placeButtonText
        busy: root.vm.isPlacingStake
        enabled: root.vm.placeButtonEnabled
        onClicked: root.vm.placeStake()
    }
    Label {
        objectName: "stakeError"
        visible: root.vm.stakeError !== ""
        text: root.vm.stakeError
        font.pointSize: 11; color: Colors.danger
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
}
