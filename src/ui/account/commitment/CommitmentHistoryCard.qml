pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// 5. History: the finished sessions and resolved stakes, a page at a time.
CommitmentCard {
    id: root
    required property CommitmentViewModel vm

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

    objectName: "historyCard"
    RowLayout {
        Layout.fillWidth: true
        CardTitle { text: "History" }
        Item { Layout.fillWidth: true }
        RowLayout {
            visible: root.vm.historyTotalPages >= 2
            spacing: 12
            PageButton {
                objectName: "previousPageButton"
                symbol: "chevron.left"
                enabled: root.vm.canShowPreviousPage
                onClicked: root.vm.showPreviousHistoryPage()
            }
            Label {
                objectName: "historyPageText"
                text: root.vm.historyPageText
                font.pointSize: 12; font.weight: Font.Medium; color: Colors.gray600
            }
            PageButton {
                objectName: "nextPageButton"
                symbol: "chevron.right"
                enabled: root.vm.canShowNextPage
                onClicked: root.vm.showNextHistoryPage()
            }
        }
    }
    RowLayout {
        objectName: "historyLoading"
        visible: root.vm.isHistoryLoading
        spacing: 8
        Layout.topMargin: 12; Layout.bottomMargin: 12
        Spinner { color: Colors.gray500 }
        Label { text: "Loading history..."; font.pointSize: 12; color: Colors.gray500 }
    }
    Label {
        objectName: "noHistory"
        visible: historyRows.count === 0 && !root.vm.isHistoryLoading
        text: "No session history yet."
        font.pointSize: 12; color: Colors.gray400
        Layout.topMargin: 12; Layout.bottomMargin: 12
    }
    Repeater {
        id: historyRows
        model: root.vm.history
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
