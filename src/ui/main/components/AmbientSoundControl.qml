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

            Menu {
                id: soundMenu

                objectName: "soundMenu"
                y: menuButton.height + 6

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
                        text: modelData
                        onTriggered: control.model.choose(index)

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
