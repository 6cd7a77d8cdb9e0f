import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The main button of a session form: the full width, a white label, filled
// with the primary colour while the form is ready and grey while it is not.
AbstractButton {
    id: button

    implicitHeight: label.implicitHeight + 24

    contentItem: Text {
        id: label

        objectName: "label"
        text: button.text
        color: "white"
        font.pointSize: 14
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    background: Rectangle {
        radius: 8
        color: button.enabled ? Colors.primary : Colors.gray300
    }

    HoverHandler {
        cursorShape: button.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
