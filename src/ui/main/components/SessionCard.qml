import QtQuick
import Tessarwind

// A white card with an optional accent stripe on its left edge, a border and
// a soft shadow; its children are laid out in the padded content area. What
// it holds is cut at the card's edge, the stripe along its rounded corners.
Item {
    id: card

    // The stripe's colour; "transparent" (CardAccent none) draws no stripe.
    property color accent: "transparent"
    readonly property bool hasStripe: accent.a > 0
    default property alias content: body.data

    implicitWidth: body.childrenRect.width + 32 + (hasStripe ? 3 : 0)
    implicitHeight: body.childrenRect.height + 32

    CardShadow {
        radius: face.radius
    }

    Rectangle {
        id: face

        objectName: "sessionCardFace"
        anchors.fill: parent
        radius: 12
        color: "white"
        clip: true

        // Three points of a card-wide rounded shape in the accent colour.
        Item {
            objectName: "accentStripe"
            visible: card.hasStripe
            width: 3
            height: parent.height
            clip: true

            Rectangle {
                width: 2 * face.radius
                height: parent.height
                radius: face.radius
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

    Rectangle {
        objectName: "sessionCardBorder"
        anchors.fill: parent
        radius: face.radius
        color: "transparent"
        border.color: Colors.gray200
        border.width: 1
    }
}
