pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// Play/pause and the sound menu, on a translucent white plate.
Rectangle {
    id: control

    required property AmbientSoundModel model

    objectName: "ambientSoundControl"
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    radius: 8
    color: Qt.rgba(1, 1, 1, 0.15)

    Row {
        id: row

        leftPadding: 8
        rightPadding: 8
        topPadding: 4
        bottomPadding: 4
        spacing: 7

        AbstractButton {
            objectName: "playPauseButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            onClicked: control.model.playPause()

            contentItem: Item {
                Icon {
                    objectName: "playPauseIcon"
                    anchors.centerIn: parent
                    name: control.model.playIcon
                    pointSize: 12
                    color: "white"
                }
            }
            background: Item {}
        }

        AbstractButton {
            id: menuButton

            objectName: "soundMenuButton"
            anchors.verticalCenter: parent.verticalCenter
            onClicked: soundMenu.open()

            contentItem: Row {
                spacing: 5

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "music.note"
                    pointSize: 12
                    color: "white"
                }

                Text {
                    objectName: "soundMenuLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: control.model.menuLabel
                    color: "white"
                    font.pointSize: 13.2
                    font.weight: Font.Medium
                }

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron.down"
                    pointSize: 10
                    color: "white"
                }
            }
            background: Item {}

            // Drops from the plate's lower edge, a white card like the
            // program's others.
            Menu {
                id: soundMenu

                objectName: "soundMenu"
                parent: control
                x: 0
                y: control.height + 4
                padding: 4

                background: Item {
                    implicitWidth: Math.max(120, control.width)

                    CardShadow {
                        radius: 8
                    }

                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: "white"
                        border.width: 1
                        border.color: Colors.gray200
                    }
                }

                Instantiator {
                    model: control.model.entries
                    onObjectAdded: (index, object) => soundMenu.insertItem(index, object)
                    onObjectRemoved: (index, object) => soundMenu.removeItem(object)

                    MenuItem {
                        id: entry

                        required property int index
                        required property string modelData
                        readonly property bool current: index === control.model.currentEntry

                        objectName: "soundEntry" + index
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 6
                        bottomPadding: 6
                        text: modelData
                        onTriggered: control.model.choose(index)

                        background: Rectangle {
                            radius: 6
                            color: entry.highlighted || entry.down ? Colors.gray100 : "transparent"
                        }

                        contentItem: Row {
                            spacing: 8

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.text
                                color: Colors.gray800
                                font.pointSize: 12
                            }

                            Icon {
                                objectName: "checkmark"
                                anchors.verticalCenter: parent.verticalCenter
                                visible: entry.current
                                name: "checkmark"
                                pointSize: 11
                                color: Colors.gray800
                            }
                        }
                    }
                }
            }
        }
    }
}
