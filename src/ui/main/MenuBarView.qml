pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The menu-bar overview, 280 wide: the header, the running sessions (or the
// empty state), the upcoming scheduled ones, "Open Tessarwind" and "Quit
// Tessarwind". It starts, changes and ends nothing.
Rectangle {
    id: view

    signal openMainWindow

    objectName: "menuBarView"
    width: 280
    implicitHeight: column.implicitHeight
    color: "white"

    MenuBarModel {
        id: overview
    }

    component Divider: Rectangle {
        width: view.width
        height: 1
        color: Colors.gray200
    }

    component Heading: Text {
        color: Colors.gray400
        font.pointSize: 10
        font.bold: true
        font.letterSpacing: 1
    }

    component SessionRow: Rectangle {
        id: row

        required property string kind
        required property bool timed
        required property string title
        required property string subtitle
        required property string countdown
        required property real progress
        required property color accent
        required property string stake

        objectName: "row_" + kind
        width: parent ? parent.width : 0
        implicitHeight: (timed ? timedLayout.implicitHeight : plainLayout.implicitHeight) + 16
        radius: 8
        color: "white"
        border.color: Colors.gray200
        border.width: 1

        Column {
            id: timedLayout

            visible: row.timed
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 4

            Item {
                width: parent.width
                height: Math.max(timedTitle.implicitHeight, timedBadge.visible ? timedBadge.height : 0)

                Rectangle {
                    id: timedDot

                    anchors.verticalCenter: parent.verticalCenter
                    width: 8
                    height: 8
                    radius: 4
                    color: row.accent
                }

                Text {
                    id: timedTitle

                    objectName: "rowTitle"
                    anchors.left: timedDot.right
                    anchors.leftMargin: 8
                    anchors.right: timedBadge.visible ? timedBadge.left : parent.right
                    anchors.rightMargin: timedBadge.visible ? 8 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.title
                    elide: Text.ElideRight
                    color: Colors.gray800
                    font.pointSize: 12
                    font.weight: Font.Medium
                }

                StakeBadge {
                    id: timedBadge

                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.stake.length > 0
                    text: row.stake
                }
            }

            SessionProgressBar {
                objectName: "rowProgress"
                width: parent.width
                value: row.progress
                color: row.accent
                barHeight: 4
            }

            Text {
                objectName: "rowCountdown"
                anchors.right: parent.right
                text: row.countdown
                color: Colors.primary
                font.pointSize: 11
                font.weight: Font.Medium
            }
        }

        Item {
            id: plainLayout

            visible: !row.timed
            x: 8
            y: 8
            width: parent.width - 16
            implicitHeight: Math.max(plainText.implicitHeight, plainBadge.visible ? plainBadge.height : 0)

            Rectangle {
                id: plainDot

                anchors.verticalCenter: parent.verticalCenter
                width: 8
                height: 8
                radius: 4
                color: row.accent
            }

            Column {
                id: plainText

                anchors.left: plainDot.right
                anchors.leftMargin: 8
                anchors.right: plainBadge.visible ? plainBadge.left : parent.right
                anchors.rightMargin: plainBadge.visible ? 8 : 0
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Text {
                    objectName: "rowTitle"
                    width: parent.width
                    text: row.title
                    elide: Text.ElideRight
                    color: Colors.gray800
                    font.pointSize: 12
                    font.weight: Font.Medium
                }

                Text {
                    objectName: "rowSubtitle"
                    width: parent.width
                    text: row.subtitle
                    elide: Text.ElideRight
                    color: Colors.gray500
                    font.pointSize: 11
                }
            }

            StakeBadge {
                id: plainBadge

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.stake.length > 0
                text: row.stake
            }
        }
    }

    Column {
        id: column

        width: view.width

        Row {
            objectName: "menuBarHeader"
            padding: 12
            spacing: 8

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                radius: 6
                color: Colors.primary
                clip: true

                Image {
                    id: logo

                    objectName: "menuBarLogo"
                    anchors.fill: parent
                    source: "qrc:/resources/Tessarwind_logo.png"
                    fillMode: Image.PreserveAspectFit
                    sourceSize.width: 48
                    sourceSize.height: 48
                    smooth: true
                }

                Icon {
                    anchors.centerIn: parent
                    visible: logo.status !== Image.Ready
                    name: "tree.fill"
                    pointSize: 12
                    color: "white"
                }
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1

                Text {
                    text: "Tessarwind"
                    color: Colors.gray800
                    font.pointSize: 14
                    font.bold: true
                }

                Text {
                    text: "Commit. Focus. Finish."
                    color: Colors.gray400
                    font.pointSize: 9
                    font.weight: Font.Medium
                    font.capitalization: Font.AllUppercase
                    font.letterSpacing: 0.8
                }
            }
        }

        Divider {}

        Column {
            objectName: "sessionList"
            leftPadding: 12
            rightPadding: 12
            width: view.width
            spacing: 8

            Heading {
                objectName: "activeHeading"
                topPadding: 8
                text: "ACTIVE SESSIONS"
            }

            Column {
                objectName: "emptyState"
                visible: overview.showsEmptyState
                width: parent.width - 24
                topPadding: 16
                bottomPadding: 16
                spacing: 6

                Text {
                    objectName: "emptyTitle"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No active sessions"
                    color: Colors.gray400
                    font.pointSize: 12
                }

                Text {
                    objectName: "emptyMessage"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Open settings to start one"
                    color: Colors.gray300
                    font.pointSize: 11
                }
            }

            Repeater {
                objectName: "runningRows"
                model: overview.running

                SessionRow {
                    width: view.width - 24
                }
            }

            Heading {
                objectName: "upcomingHeading"
                visible: overview.hasUpcoming
                topPadding: 4
                text: "UPCOMING"
            }

            Repeater {
                objectName: "upcomingRows"
                model: overview.upcoming

                SessionRow {
                    width: view.width - 24
                }
            }
        }

        Item {
            width: view.width
            height: 8
        }

        Divider {}

        AbstractButton {
            objectName: "openButton"
            width: view.width
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            text: "Open Tessarwind"
            onClicked: view.openMainWindow()

            contentItem: Rectangle {
                implicitHeight: openLabel.implicitHeight + 16
                radius: 8
                color: Colors.gray100

                Text {
                    id: openLabel

                    anchors.centerIn: parent
                    text: "Open Tessarwind"
                    color: Colors.gray700
                    font.pointSize: 12
                    font.weight: Font.DemiBold
                }
            }
            background: Item {}
        }

        Divider {}

        AbstractButton {
            id: quitButton

            objectName: "quitButton"
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            text: "Quit Tessarwind"
            onClicked: UiRoot.quit()

            contentItem: Text {
                text: quitButton.text
                color: Colors.gray500
                font.pointSize: 12
            }
            background: Rectangle {
                color: quitButton.hovered ? Colors.gray100 : "transparent"
                radius: 6
            }
        }
    }
}
