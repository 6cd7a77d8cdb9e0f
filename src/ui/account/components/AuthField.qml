import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// A labelled one-line field of the e-mail sheet, white on the blue.
ColumnLayout {
    id: block

    property alias label: caption.text
    property alias placeholder: input.placeholderText
    property alias text: input.text
    property bool secret: false
    property color outline: Qt.rgba(1, 1, 1, 0.2)
    readonly property alias input: input

    signal edited(string text)

    Layout.fillWidth: true
    spacing: 6

    Text {
        id: caption

        color: Qt.rgba(1, 1, 1, 0.9)
        font.pointSize: 12
        font.weight: Font.Medium
    }

    TextField {
        id: input

        objectName: "input"
        Layout.fillWidth: true
        echoMode: block.secret ? TextInput.Password : TextInput.Normal
        color: "white"
        placeholderTextColor: Qt.rgba(1, 1, 1, 0.5)
        selectionColor: Qt.rgba(1, 1, 1, 0.35)
        selectedTextColor: "white"
        font.pointSize: 14
        leftPadding: 12
        rightPadding: 12
        topPadding: 8
        bottomPadding: 8
        selectByMouse: true
        onTextEdited: block.edited(text)

        background: Rectangle {
            radius: 8
            color: Qt.rgba(1, 1, 1, 0.15)
            border.width: 2
            border.color: block.outline
        }
    }
}
