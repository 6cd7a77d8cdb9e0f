pragma ComponentBehavior: Bound

import QtQuick
import Tessarwind

// One pill per blocklist name, in the given order.
Flow {
    id: flow

    property var names: []

    spacing: 4

    Repeater {
        model: parent.names

        PillTag {
            required property string modelData

            text: modelData
            maximumWidth: flow.width
            foreground: Colors.primaryDark
            background: Colors.primaryLight
        }
    }
}
