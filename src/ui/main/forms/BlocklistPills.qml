import QtQuick
import Tessarwind

// One pill per blocklist name, in the given order.
Flow {
    property var names: []

    spacing: 4

    Repeater {
        model: parent.names

        PillTag {
            required property string modelData

            text: modelData
            foreground: Colors.primaryDark
            background: Colors.primaryLight
        }
    }
}
