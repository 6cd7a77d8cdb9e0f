import QtQuick

// One of the program's symbols (icons/<name>.svg) drawn in one colour at a
// size given in points, like the text beside it. The point size is its
// implicit size, so a Layout gives it that size too; given a larger place (a
// button's content), it is drawn at its size in the middle. The picture is
// made at twice the size and scaled down, which keeps it sharp.
Item {
    id: icon

    property string name
    property color color: "black"
    property real pointSize: 12

    readonly property real side: Math.round(pointSize * Screen.logicalPixelDensity * 25.4 / 72)

    implicitWidth: side
    implicitHeight: side

    Image {
        objectName: "symbol"
        anchors.centerIn: parent
        width: icon.side
        height: icon.side
        fillMode: Image.PreserveAspectFit
        sourceSize.width: icon.side * 2
        sourceSize.height: icon.side * 2
        smooth: true
        source: icon.name.length > 0 ? "image://icons/" + icon.name + "/" + ("" + icon.color).substring(1) : ""
    }
}
