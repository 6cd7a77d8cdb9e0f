pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The full-width blue button of a card, with a spinner while busy.
AbstractButton {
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
