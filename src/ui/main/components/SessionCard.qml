import QtQuick
import Tessarwind

// A white card with an optional accent stripe on its left edge, a border and
// a soft shadow; its children are laid out in the padded content area.
Item {
    id: card

    // The stripe's colour; "transparent" (CardAccent none) draws no stripe.
    property color accent: "transparent"
    readonly property bool hasStripe: accent.a > 0
    default property alias content: body.data

    implicitWidth: body.childrenRect.width + 32 + (hasStripe ? 3 : 0)
    implicitHeight: body.childrenRect.height + 32

    Rectangle {
        anchors.fill: face
        anchors.topMargin: 1
        anchors.bottomMargin: -1
        radius: face.radius
        color: "transparent"
        border.color: Colors.shadow
        border.width: 2
    }

    Rectangle {
        id: face

        objectName: "sessionCardFace"
        anchors.fill: parent
        radius: 12
        color: "white"
        border.color: Colors.gray200
        border.width: 1
        clip: true

        Rectangle {
            objectName: "accentStripe"
            visible: card.hasStripe
            x: 1
            y: 1
            width: 3
            height: parent.height - 2
            radius: 2
            color: card.accent
        }
    }

    Item {
        id: body

        objectName: "sessionCardContent"
        x: 16 + (card.hasStripe ? 3 : 0)
        y: 16
        width: parent.width - x - 16
        height: parent.height - 32
    }
}
