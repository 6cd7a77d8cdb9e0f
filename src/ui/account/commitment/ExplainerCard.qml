pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// 1. Stake to Focus: what a stake does, in three steps.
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
