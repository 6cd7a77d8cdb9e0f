pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tessarwind

// The cards' container: white, rounded 16, a 1-point border and a soft
// shadow one point down.
Item {
    id: root
    default property alias content: column.data
    property alias spacing: column.spacing
    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 48

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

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
