import QtQuick
import Tessarwind

// A card's soft shadow: the palette's shadow colour blurred with a radius of
// 4 around the card's rounded shape, one point down. It lies under card (its
// parent unless told otherwise: a sibling); put it below the card's face.
BorderImage {
    property Item card: parent
    property int radius: 12
    // How far the blur reaches beyond the card's edge.
    readonly property real spread: (sourceSize.width - 1) / 2 - radius

    objectName: "cardShadow"
    anchors.fill: card
    anchors.margins: -spread
    anchors.topMargin: 1 - spread
    anchors.bottomMargin: -1 - spread
    source: "image://shadow/" + radius
    border.left: radius + spread
    border.right: radius + spread
    border.top: radius + spread
    border.bottom: radius + spread
    smooth: false
}
