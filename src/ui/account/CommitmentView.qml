pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The Commitment tab: the explainer, the card on file, placing a stake, the
// active stakes and the history, as five cards in one scroll. Layout only:
// every decision is the view-model's.
ScrollView {
    id: root
    objectName: "commitmentView"
    clip: true
    contentWidth: availableWidth
    contentHeight: cards.implicitHeight + 48
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    background: Rectangle { color: Colors.gray50 }

    CommitmentViewModel { id: vm }
    Component.onCompleted: vm.appear()

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    // The cards' container: white, rounded 16, a 1-point border and a soft
    // shadow one point down.
    component CommitmentCard: Item {
        default property alias content: column.data
        property alias spacing: column.spacing
        Layout.fillWidth: true
        implicitHeight: column.implicitHeight + 48
        CardShadow { radius: 16 }
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "white"
            border.color: Colors.gray200
            border.width: 1
        }
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 24
            spacing: 12
        }
    }

    component CardTitle: Label {
        font.pointSize: 18
        font.bold: true
        color: Colors.gray800
    }

    // The full-width blue button of a card, with a spinner while busy.
    component MainButton: AbstractButton {
        id: mainButton
        property string symbol
        property bool busy: false
        Layout.fillWidth: true
        topPadding: 12
        bottomPadding: 12
        contentItem: Item {
            implicitHeight: mainRow.implicitHeight
            RowLayout {
                id: mainRow
                anchors.centerIn: parent
                spacing: mainButton.spacing
                Spinner {
                    objectName: "busySpinner"
                    visible: mainButton.busy
                    color: "white"
                }
                Icon { visible: !mainButton.busy && mainButton.symbol !== ""; name: mainButton.symbol; pointSize: 14; color: "white" }
                Label { text: mainButton.text; font.pointSize: 14; font.weight: Font.DemiBold; color: "white" }
            }
        }
        background: Rectangle {
            radius: 8
            color: Colors.primary
            opacity: mainButton.busy ? 0.6 : (mainButton.enabled ? 1 : 0.5)
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    // A text-only button ("Change", "Remove").
    component TextButton: AbstractButton {
        id: textButton
        property color tint
        contentItem: Label { text: textButton.text; font.pointSize: 12; font.weight: Font.Medium; color: textButton.tint }
        background: null
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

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

    // The outlined buttons of an active stake.
    component RowButton: AbstractButton {
        id: rowButton
        property string symbol
        property color tint
        property color outline
        leftPadding: 12
        rightPadding: 12
        topPadding: 5
        bottomPadding: 5
        contentItem: RowLayout {
            spacing: 4
            Icon { name: rowButton.symbol; pointSize: 11; color: rowButton.tint }
            Label { text: rowButton.text; font.pointSize: 11; font.weight: Font.Medium; color: rowButton.tint }
        }
        background: Rectangle { radius: 8; color: "transparent"; border.width: 1; border.color: rowButton.outline }
    }

    // The history's page buttons.
    component PageButton: AbstractButton {
        id: pageButton
        property string symbol
        implicitWidth: 32
        implicitHeight: 32
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                name: pageButton.symbol
                pointSize: 14
                color: pageButton.enabled ? Colors.primary : Colors.gray300
            }
        }
        background: Rectangle { radius: 8; color: pageButton.enabled ? Colors.primaryLight : Colors.gray100 }
    }

    ColumnLayout {
        id: cards
        x: 24
        y: 24
        width: root.availableWidth - 48
        spacing: 24

        // 1. Stake to Focus
        CommitmentCard {
            objectName: "explainerCard"
            spacing: 16
            CardTitle { text: "Stake to Focus" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 16
                Repeater {
                    model: [
                        { symbol: "creditcard.fill", tint: Colors.primary, title: "Stake",
                          text: "Choose an amount. Your card is authorized but not charged yet." },
                        { symbol: "checkmark.circle.fill", tint: Colors.success, title: "Complete",
                          text: "Finish the session. Authorization is cancelled -- you pay nothing." },
                        { symbol: "xmark.circle.fill", tint: Colors.danger, title: "Quit Early",
                          text: "100% donated to charity. Your card is charged." }
                    ]
                    delegate: Rectangle {
                        id: stepCard
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.fillHeight: true
                        implicitHeight: step.implicitHeight + 32
                        radius: 12
                        color: Colors.gray50
                        ColumnLayout {
                            id: step
                            anchors.fill: parent
                            anchors.margins: 16
                            spacing: 8
                            Icon { name: stepCard.modelData.symbol; pointSize: 28; color: stepCard.modelData.tint; Layout.alignment: Qt.AlignHCenter }
                            Label {
                                text: stepCard.modelData.title
                                font.pointSize: 14; font.bold: true; color: Colors.gray800
                                Layout.alignment: Qt.AlignHCenter
                            }
                            Label {
                                text: stepCard.modelData.text
                                font.pointSize: 11; color: Colors.gray500
                                wrapMode: Text.WordWrap
                                horizontalAlignment: Text.AlignHCenter
                                Layout.fillWidth: true
                            }
                            Item { Layout.fillHeight: true }
                        }
                    }
                }
            }
        }

        // 2. Payment Method
        CommitmentCard {
            objectName: "paymentCard"
            CardTitle { text: "Payment Method" }
            Label {
                objectName: "paymentSignedOut"
                visible: vm.cardState === "signedOut"
                text: "Sign in to save a payment method."
                font.pointSize: 12; color: Colors.gray500
            }
            RowLayout {
                objectName: "paymentLoading"
                visible: vm.cardState === "loading"
                Spinner { color: Colors.gray500 }
                Label { text: "Loading payment method..."; font.pointSize: 12; color: Colors.gray500 }
            }
            Rectangle {
                objectName: "cardOnFile"
                visible: vm.cardState === "card"
                Layout.fillWidth: true
                implicitHeight: cardRow.implicitHeight + 24
                radius: 8
                color: Colors.successLight
                RowLayout {
                    id: cardRow
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Icon { name: "creditcard.fill"; pointSize: 20; color: Colors.primary }
                    ColumnLayout {
                        spacing: 2
                        Label { objectName: "cardText"; text: vm.cardText; font.pointSize: 14; font.weight: Font.DemiBold; color: Colors.gray800 }
                        Label { text: "Card on file"; font.pointSize: 11; color: Colors.success }
                    }
                    Item { Layout.fillWidth: true }
                    TextButton { objectName: "changeCardButton"; text: "Change"; tint: Colors.primary; onClicked: vm.addCard() }
                    TextButton { objectName: "removeCardButton"; text: "Remove"; tint: Colors.danger; onClicked: vm.removeCard() }
                }
            }
            Label {
                visible: vm.cardState === "noCard"
                text: "No card on file. Add one to start staking."
                font.pointSize: 12; color: Colors.gray500
                Layout.bottomMargin: 8
            }
            MainButton {
                objectName: "addCardButton"
                visible: vm.cardState === "noCard"
                text: vm.addCardButtonText
                symbol: "creditcard.fill"
                spacing: 8
                busy: vm.isAddingCard
                // While it waits for the page, a click ends the wait.
                onClicked: vm.addCard()
            }
            Label {
                visible: vm.cardState === "noCard"
                text: "Opens a secure Stripe page in a popup"
                font.pointSize: 11; color: Colors.gray400
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
        }

        // 3. Place a Stake
        CommitmentCard {
            objectName: "placeStakeCard"
            spacing: 16
            CardTitle { text: "Place a Stake" }
            ColumnLayout {
                objectName: "modeSelector"
                visible: vm.modeSelectorShown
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
                            selected: vm.useTrialCredits
                            symbol: "gift.fill"
                            text: "Trial"
                            detail: vm.creditsText
                            idleTint: Colors.primary
                            onClicked: vm.selectTrial()
                        }
                        ModeHalf {
                            objectName: "realMoneyModeButton"
                            selected: !vm.useTrialCredits
                            symbol: "creditcard.fill"
                            text: "Real Money"
                            idleTint: Colors.gray600
                            onClicked: vm.selectRealMoney()
                        }
                    }
                }
                Label {
                    objectName: "modeNote"
                    text: vm.modeNote
                    font.pointSize: 11
                    color: vm.useTrialCredits ? Colors.primary : Colors.gray500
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
                        text: vm.stakeAmountText
                        font.pointSize: 20; font.bold: true
                        color: Colors.gray800
                        padding: 0
                        background: null
                        selectByMouse: true
                        onTextEdited: vm.setStakeAmountText(text)
                        onEditingFinished: vm.finishStakeAmountEditing()
                    }
                }
            }
            RowLayout {
                spacing: 8
                Repeater {
                    model: vm.presets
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
                        onClicked: vm.pickPreset(modelData.amount)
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
                    OutcomeLine { symbol: "xmark.circle.fill"; tint: Colors.danger; title: "Quit early"; detail: vm.quitEarlyDetail }
                }
            }
            MainButton {
                objectName: "placeStakeButton"
                text: vm.placeButtonText
                busy: vm.isPlacingStake
                enabled: vm.placeButtonEnabled
                onClicked: vm.placeStake()
            }
            Label {
                objectName: "stakeError"
                visible: vm.stakeError !== ""
                text: vm.stakeError
                font.pointSize: 11; color: Colors.danger
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }

        // 4. Active Stakes
        CommitmentCard {
            objectName: "activeStakesCard"
            CardTitle { text: "Active Stakes" }
            Label {
                objectName: "noActiveStakes"
                visible: vm.activeStakes.count === 0
                text: "No active stakes. Start a session with a stake above."
                font.pointSize: 12; color: Colors.gray400
                Layout.topMargin: 12; Layout.bottomMargin: 12
            }
            Repeater {
                model: vm.activeStakes
                delegate: SessionCard {
                    id: stakeRow
                    required property string stakeId
                    required property string amountText
                    required property string badge
                    required property bool isTrial
                    required property bool locked
                    required property string dateText
                    required property bool editing
                    required property bool busy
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
                                        objectName: "editAmountField"
                                        implicitWidth: 60
                                        placeholderText: "Amount"
                                        text: stakeRow.editing ? vm.editingStakeAmountText : ""
                                        font.pointSize: 16; font.bold: true
                                        color: Colors.warningDark
                                        leftPadding: 6; rightPadding: 6; topPadding: 2; bottomPadding: 2
                                        selectByMouse: true
                                        background: Rectangle { radius: 6; color: "white"; border.color: Colors.warning }
                                        onTextEdited: vm.setEditingStakeAmountText(text)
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
                                enabled: !stakeRow.busy
                                symbol: "checkmark"; text: "Save"
                                tint: Colors.success; outline: root.faded(Colors.success, 0.3)
                                onClicked: vm.saveStakeEdit(stakeRow.stakeId)
                            }
                            RowButton {
                                objectName: "cancelEditButton"
                                visible: stakeRow.editing
                                symbol: "xmark"; text: "Cancel"
                                tint: Colors.gray500; outline: Colors.gray300
                                onClicked: vm.cancelStakeEdit()
                            }
                            RowButton {
                                objectName: "editStakeButton"
                                visible: !stakeRow.editing && !stakeRow.locked
                                symbol: "pencil"; text: "Edit"
                                tint: Colors.primary; outline: root.faded(Colors.primary, 0.3)
                                onClicked: vm.startEditingStake(stakeRow.stakeId)
                            }
                            RowButton {
                                objectName: "removeStakeButton"
                                visible: !stakeRow.editing
                                enabled: !stakeRow.locked && !stakeRow.busy
                                symbol: "trash"; text: "Remove"
                                tint: enabled ? Colors.danger : Colors.gray400
                                outline: enabled ? root.faded(Colors.danger, 0.3) : root.faded(Colors.gray300, 0.3)
                                onClicked: vm.removeActiveStake(stakeRow.stakeId)
                            }
                        }
                    }
                }
            }
        }

        // 5. History
        CommitmentCard {
            objectName: "historyCard"
            RowLayout {
                Layout.fillWidth: true
                CardTitle { text: "History" }
                Item { Layout.fillWidth: true }
                RowLayout {
                    visible: vm.historyTotalPages >= 2
                    spacing: 12
                    PageButton {
                        objectName: "previousPageButton"
                        symbol: "chevron.left"
                        enabled: vm.canShowPreviousPage
                        onClicked: vm.showPreviousHistoryPage()
                    }
                    Label {
                        objectName: "historyPageText"
                        text: vm.historyPageText
                        font.pointSize: 12; font.weight: Font.Medium; color: Colors.gray600
                    }
                    PageButton {
                        objectName: "nextPageButton"
                        symbol: "chevron.right"
                        enabled: vm.canShowNextPage
                        onClicked: vm.showNextHistoryPage()
                    }
                }
            }
            Label {
                objectName: "noHistory"
                visible: historyRows.count === 0
                text: "No session history yet."
                font.pointSize: 12; color: Colors.gray400
                Layout.topMargin: 12; Layout.bottomMargin: 12
            }
            Repeater {
                id: historyRows
                model: vm.history
                delegate: ColumnLayout {
                    id: entry
                    required property string entryId
                    required property string title
                    required property string sign
                    required property string statusColor
                    required property string amountText
                    required property bool isTrial
                    required property string dateText
                    required property string timeText
                    required property bool isLast
                    readonly property color tint: Colors[statusColor]
                    objectName: "historyRow_" + entryId
                    Layout.fillWidth: true
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        spacing: 8
                        Label {
                            text: entry.sign
                            font.pointSize: 14; font.bold: true
                            color: entry.isTrial ? Colors.purple : entry.tint
                            horizontalAlignment: Text.AlignHCenter
                            Layout.preferredWidth: 20
                        }
                        ColumnLayout {
                            spacing: 2
                            Label {
                                text: entry.title
                                font.pointSize: 12; font.weight: Font.DemiBold
                                color: entry.isTrial ? Colors.purple : Colors.gray800
                            }
                            Label {
                                visible: entry.amountText !== ""
                                text: entry.amountText
                                font.pointSize: 11; font.weight: Font.Medium
                                color: entry.isTrial ? root.faded(Colors.purple, 0.8) : entry.tint
                            }
                        }
                        Item { Layout.fillWidth: true }
                        PillTag { visible: entry.isTrial; text: "Trial"; foreground: Colors.purple; background: Colors.purpleLight }
                        ColumnLayout {
                            spacing: 2
                            Label { text: entry.dateText; font.pointSize: 11; color: Colors.gray400; Layout.alignment: Qt.AlignRight }
                            Label { text: entry.timeText; font.pointSize: 11; color: Colors.gray400; Layout.alignment: Qt.AlignRight }
                        }
                    }
                    Rectangle {
                        visible: !entry.isLast
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Colors.gray200
                    }
                }
            }
        }
    }
}
