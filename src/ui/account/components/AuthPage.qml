import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The frame of both pages of the e-mail sheet: the blue gradient and the
// frosted card with its title and subtitle; the page's content goes below.
Item {
    id: page

    default property alias content: body.data
    // Bound to the window's sheet: false closes it; a change of showLogin
    // switches between the sign-in and sign-up pages.
    property bool isPresented: true
    property bool showLogin
    property string subtitle
    // The sign-up page's card scrolls and is as tall as the sheet; the
    // sign-in page's is as tall as its content.
    property bool scrolls: false
    // The page's height that shows the whole card.
    readonly property real fittingHeight: body.implicitHeight + 64 + 40

    implicitWidth: 500

    // The backdrop: dark blue at the top-left corner to blue at the
    // bottom-right (a vertical gradient turned by 45 degrees).
    Item {
        anchors.fill: parent
        clip: true

        Rectangle {
            readonly property real diagonal: Math.sqrt(parent.width * parent.width + parent.height * parent.height)

            anchors.centerIn: parent
            width: diagonal
            height: diagonal
            rotation: -45
            gradient: Gradient {
                GradientStop { position: 0; color: Colors.primaryDark }
                GradientStop { position: 1; color: Colors.primary }
            }
        }
    }

    Item {
        id: cardArea

        anchors.centerIn: parent
        width: Math.min(420, parent.width - 40)
        height: page.scrolls ? parent.height : Math.min(parent.height - 40, body.implicitHeight + 64)

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Qt.rgba(1, 1, 1, 0.1)
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, 0.2)
        }

        Flickable {
            id: flick

            objectName: "authCard"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: body.implicitHeight + 64
            // The sign-in card scrolls too when the window is too short for it.
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: page.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            ColumnLayout {
                id: body

                x: 32
                y: 32
                width: flick.width - 64
                spacing: 24

                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8

                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Tessarwind"
                        color: "white"
                        font.pointSize: 24
                        font.bold: true
                    }

                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: page.subtitle
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pointSize: 12
                    }
                }
            }
        }
    }
}
