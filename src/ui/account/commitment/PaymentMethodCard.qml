pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// 2. Payment Method: the card on file, added, changed or removed.
CommitmentCard {
    id: root
    required property CommitmentViewModel vm

    // A text-only button ("Change", "Remove").
    component TextButton: AbstractButton {
        id: textButton
        property color tint
        contentItem: Label { text: textButton.text; font.pointSize: 12; font.weight: Font.Medium; color: textButton.tint }
        background: null
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }

    objectName: "paymentCard"
    CardTitle { text: "Payment Method" }
    Label {
        objectName: "paymentSignedOut"
        visible: root.vm.cardState === "signedOut"
        text: "Sign in to save a payment method."
        font.pointSize: 12; color: Colors.gray500
    }
    RowLayout {
        objectName: "paymentLoading"
        visible: root.vm.cardState === "loading"
        Spinner { color: Colors.gray500 }
        Label { text: "Loading payment method..."; font.pointSize: 12; color: Colors.gray500 }
    }
    Rectangle {
        objectName: "cardOnFile"
        visible: root.vm.cardState === "card"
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
                Label { objectName: "cardText"; text: root.vm.cardText; font.pointSize: 14; font.weight: Font.DemiBold; color: Colors.gray800 }
                Label { text: "Card on file"; font.pointSize: 11; color: Colors.success }
            }
            Item { Layout.fillWidth: true }
            TextButton { objectName: "changeCardButton"; text: "Change"; tint: Colors.primary; onClicked: root.vm.addCard() }
            TextButton { objectName: "removeCardButton"; text: "Remove"; tint: Colors.danger; onClicked: root.vm.removeCard() }
        }
    }
    Label {
        visible: root.vm.cardState === "noCard"
        text: "No card on file. Add one to start staking."
        font.pointSize: 12; color: Colors.gray500
        Layout.bottomMargin: 8
    }
    MainButton {
        objectName: "addCardButton"
        visible: root.vm.cardState === "noCard"
        text: root.vm.addCardButtonText
        symbol: "creditcard.fill"
        spacing: 8
        busy: root.vm.isAddingCard
        // While it waits for the page, a click ends the wait.
        onClicked: root.vm.addCard()
    }
    Label {
        visible: root.vm.cardState === "noCard"
        text: "Opens a secure Stripe page in a popup"
        font.pointSize: 11; color: Colors.gray400
        horizontalAlignment: Text.AlignHCenter
        Layout.fillWidth: true
    }
}
