pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The main window's content: the blue header (logo, title, ambient sound,
// account), the four tabs, and the selected tab's screen.
Rectangle {
    id: root

    property bool fullScreen: false

    objectName: "mainContentView"
    color: Colors.gray50

    MainContentModel {
        id: content

        isFullScreen: root.fullScreen
    }

    AmbientSoundModel {
        id: sound
    }

    Rectangle {
        id: header

        objectName: "header"
        width: parent.width
        height: headerRow.implicitHeight + 2 * 21.6
        color: Colors.primary

        Item {
            id: headerRow

            implicitHeight: Math.max(brand.implicitHeight, controls.implicitHeight)
            width: Math.min(1100, parent.width)
            height: implicitHeight
            anchors.centerIn: parent

            Row {
                id: brand

                anchors.left: parent.left
                anchors.leftMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8

                Item {
                    width: 32
                    height: 32
                    anchors.verticalCenter: parent.verticalCenter

                    Image {
                        id: logo

                        objectName: "logo"
                        anchors.fill: parent
                        source: "qrc:/resources/logo_mint.png"
                        fillMode: Image.PreserveAspectFit
                        sourceSize.width: 64
                        sourceSize.height: 64
                        smooth: true
                    }

                    Icon {
                        objectName: "logoFallback"
                        anchors.centerIn: parent
                        visible: logo.status !== Image.Ready
                        name: "tree.fill"
                        pointSize: 24
                        color: "white"
                    }
                }

                Column {
                    // What the controls leave: a narrow window cuts the
                    // title short and breaks the tagline over lines rather
                    // than draw them under the controls.
                    readonly property real room: headerRow.width - 24 - 32 - 8 - 12 - controls.width - 24

                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1

                    Text {
                        objectName: "title"
                        width: Math.max(0, Math.min(implicitWidth, parent.room))
                        text: "Tessarwind"
                        elide: Text.ElideRight
                        color: "white"
                        font.pointSize: 18
                        font.bold: true
                    }

                    Text {
                        objectName: "tagline"
                        width: Math.max(0, Math.min(implicitWidth, parent.room))
                        text: "Commit. Focus. Finish."
                        wrapMode: Text.WordWrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pointSize: 11
                        font.weight: Font.Medium
                        font.capitalization: Font.AllUppercase
                        font.letterSpacing: 1
                    }
                }
            }

            Row {
                id: controls

                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                AmbientSoundControl {
                    anchors.verticalCenter: parent.verticalCenter
                    model: sound
                }

                AccountArea {
                    anchors.verticalCenter: parent.verticalCenter
                    model: content
                }
            }
        }
    }

    Rectangle {
        id: tabBar

        objectName: "tabBar"
        anchors.top: header.bottom
        width: parent.width
        height: tabRow.height + 1
        color: "white"

        Row {
            id: tabRow

            x: Math.max(0, (parent.width - 1100) / 2)
            leftPadding: 24
            rightPadding: 24
            topPadding: 8
            spacing: 2

            Repeater {
                model: content.tabLabels

                MainTabButton {
                    required property int index
                    required property string modelData

                    objectName: "tab" + index
                    text: modelData
                    symbol: content.tabIcons[index]
                    selected: content.selectedTab === index
                    onClicked: content.selectedTab = index
                }
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Colors.gray200
        }
    }

    BlockingNoticeModel {
        id: blockingNotice
    }

    // Blocking could not start: said above every tab until it does.
    Rectangle {
        id: noticeBar

        objectName: "blockingNotice"
        Accessible.role: Accessible.AlertMessage
        Accessible.name: blockingNotice.title
        Accessible.description: blockingNotice.message
        anchors.top: tabBar.bottom
        width: parent.width
        height: visible ? noticeRow.implicitHeight + 2 * 12 : 0
        visible: blockingNotice.shown
        color: Colors.dangerLight

        Row {
            id: noticeRow

            x: Math.max(0, (parent.width - 1100) / 2) + 24
            width: Math.min(1100, parent.width) - 48
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10

            Icon {
                id: noticeIcon

                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle.fill"
                pointSize: 16
                color: Colors.danger
            }

            Column {
                width: parent.width - noticeIcon.width - parent.spacing
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    objectName: "blockingNoticeTitle"
                    width: parent.width
                    text: blockingNotice.title
                    elide: Text.ElideRight
                    color: Colors.gray800
                    font.pointSize: 13
                    font.bold: true
                }

                Text {
                    objectName: "blockingNoticeMessage"
                    width: parent.width
                    text: blockingNotice.message
                    wrapMode: Text.Wrap
                    color: Colors.gray700
                    font.pointSize: 12
                }
            }
        }

        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Qt.rgba(Colors.danger.r, Colors.danger.g, Colors.danger.b, 0.3)
        }
    }

    Loader {
        id: tabScreen

        objectName: "tabScreen"
        anchors.top: noticeBar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(1100, parent.width)
        source: content.tabSource
    }

    // Present while the window is not in full screen: the toolbar's one
    // (empty) item.
    Item {
        objectName: "toolbarItem"
        visible: !content.isFullScreen
        width: 0
        height: 0
    }

    AuthSheet {
        model: content
    }
}
