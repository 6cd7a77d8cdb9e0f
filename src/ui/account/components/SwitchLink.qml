import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// "Don't have an account? Sign up" and its mirror.
AbstractButton {
    id: link

    property string question
    property string linkText

    Layout.alignment: Qt.AlignHCenter

    contentItem: Row {
        spacing: 4

        Text {
            text: link.question
            color: Qt.rgba(1, 1, 1, 0.6)
            font.pointSize: 12
        }

        Text {
            text: link.linkText
            color: "white"
            font.pointSize: 12
            font.weight: Font.DemiBold
        }
    }

    background: null

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
