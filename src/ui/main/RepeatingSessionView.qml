pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The repeating session form and the cards of the stored repeating sessions.
Column {
    id: screen

    readonly property real contentWidth: width - 48

    objectName: "repeatingSessionView"
    padding: 24
    spacing: 16

    RepeatingSessionForm {
        id: form
    }

    RepeatingSessionsModel {
        id: sessions
    }

    FormTitle {
        objectName: "title"
        text: "Repeating Sessions"
    }

    Column {
        width: screen.contentWidth
        spacing: 8

        FieldLabel {
            text: "Session Name"
        }

        TextField {
            id: nameField

            objectName: "nameField"
            width: parent.width
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            font.pointSize: 14
            color: Colors.gray800
            placeholderText: "Enter session name"
            placeholderTextColor: Colors.gray400
            selectByMouse: true
            text: form.name
            onTextEdited: form.name = text

            background: Rectangle {
                radius: 8
                color: "white"
                border.width: 1
                border.color: Colors.gray200
            }
        }
    }

    Column {
        spacing: 8

        FieldLabel {
            text: "Start Time"
        }

        DateTimePicker {
            objectName: "startPicker"
            field: form.startTime
        }
    }

    Column {
        spacing: 8

        FieldLabel {
            text: "End Time"
        }

        DateTimePicker {
            objectName: "endPicker"
            field: form.endTime
        }
    }

    BlocklistPicker {
        width: screen.contentWidth
        selection: form.blocklists
    }

    StakePicker {
        width: screen.contentWidth
        selection: form.stakes
    }

    DayPicker {
        selection: form.days
    }

    FormButton {
        objectName: "scheduleButton"
        width: screen.contentWidth
        text: "Schedule Repeating Session"
        enabled: form.canSchedule
        onClicked: form.schedule()
    }

    ListDivider {
        visible: sessions.count > 0
        width: screen.contentWidth
    }

    ListHeading {
        objectName: "heading"
        visible: sessions.count > 0
        text: "Repeating Sessions"
    }

    Repeater {
        objectName: "cards"
        model: sessions

        SessionCard {
            id: card

            required property string sessionId
            required property string name
            required property bool isActive
            required property string timeText
            required property var dayChips
            required property var blocklists
            required property string stakeText

            objectName: "card_" + sessionId
            width: screen.contentWidth
            accent: Colors.purple

            Column {
                width: parent.width
                spacing: 8

                // The name, its pills, and at the trailing end the stake;
                // a long name is cut short to leave them room.
                Item {
                    id: header

                    width: parent.width
                    height: Math.max(titleRow.height, badge.visible ? badge.height : 0)

                    Row {
                        id: titleRow

                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        Text {
                            objectName: "name"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, header.width - repeatingPill.width - 8
                                - (activePill.visible ? activePill.width + 8 : 0)
                                - (badge.visible ? badge.width + 8 : 0))
                            text: card.name
                            elide: Text.ElideRight
                            color: Colors.gray800
                            font.pointSize: 14
                            font.weight: Font.DemiBold
                        }

                        PillTag {
                            id: repeatingPill

                            anchors.verticalCenter: parent.verticalCenter
                            text: "Repeating"
                            foreground: Colors.purple
                            background: Colors.purpleLight
                        }

                        PillTag {
                            id: activePill

                            objectName: "activePill"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: card.isActive
                            text: "Active"
                            foreground: Colors.successDark
                            background: Colors.successLight
                        }
                    }

                    StakeBadge {
                        id: badge

                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.stakeText.length > 0
                        text: card.stakeText
                    }
                }

                Text {
                    objectName: "times"
                    text: card.timeText
                    color: Colors.gray700
                    font.pointSize: 12
                    font.weight: Font.Medium
                }

                Row {
                    spacing: 4

                    Repeater {
                        model: card.dayChips

                        Rectangle {
                            required property string modelData

                            width: 32
                            height: 22
                            radius: 4
                            color: Colors.purple

                            Text {
                                anchors.centerIn: parent
                                text: parent.modelData
                                color: "white"
                                font.pointSize: 10
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }

                BlocklistPills {
                    width: parent.width
                    names: card.blocklists
                }

                Item {
                    width: parent.width
                    height: deleteButton.height

                    DangerButton {
                        id: deleteButton

                        objectName: "deleteButton"
                        anchors.right: parent.right
                        text: "Delete"
                        onClicked: sessions.deleteSession(card.sessionId)
                    }
                }
            }
        }
    }
}
