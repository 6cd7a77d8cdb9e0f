import QtQuick
import QtQuick.Layouts

// The error (red) or success (green) banner of the e-mail sheet.
Rectangle {
    id: banner

    property alias text: message.text
    property color tint: "#ff3b30"

    Layout.fillWidth: true
    implicitHeight: message.implicitHeight + 24
    radius: 8
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.2)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.4)

    Text {
        id: message

        objectName: "bannerText"
        anchors.fill: parent
        anchors.margins: 12
        color: "white"
        font.pointSize: 12
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
    }
}
