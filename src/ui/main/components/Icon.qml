import QtQuick

// One of the program's symbols (icons/<name>.svg) drawn in one colour at a
// size given in points, like the text beside it.
Image {
    id: icon

    property string name
    property color color: "black"
    property real pointSize: 12

    readonly property real side: Math.round(pointSize * Screen.logicalPixelDensity * 25.4 / 72)

    width: side
    height: side
    fillMode: Image.PreserveAspectFit
    sourceSize.width: side * 2
    sourceSize.height: side * 2
    smooth: true
    source: name.length > 0 ? "image://icons/" + name + "/" + ("" + color).substring(1) : ""
}
