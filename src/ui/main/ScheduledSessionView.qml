pragma ComponentBehavior: Bound

import QtQuick
import Tessarwind

// The scheduled session form and the list of scheduled sessions.
Column {
    id: screen

    readonly property real contentWidth: width - 48

    objectName: "scheduledSessionView"
    padding: 24
    spacing: 16

    ScheduledSessionForm {
        id: form
    }

    ScheduledSessionsModel {
        id: sessions
    }

    FormTitle {
        objectName: "title"
        text: "Schedule Future Sessions"
    }

    Column {
        spacing: 8

        FieldLabel {
            text: "Start Time"
        }

        DateTimePicker {
            objectName: "startPicker"
            field: form.startDate
        }
    }

    Column {
        spacing: 8

        FieldLabel {
            text: "End Time"
        }

        DateTimePicker {
            objectName: "endPicker"
            field: form.endDate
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

    Text {
        objectName: "summary"
        width: screen.contentWidth
        wrapMode: Text.WordWrap
        text: form.summary
        color: form.summaryIsError ? Colors.danger : Colors.gray500
        font.pointSize: 12
    }

    FormButton {
        objectName: "scheduleButton"
        width: screen.contentWidth
        text: "Schedule Focus Session"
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
        text: "Scheduled Sessions"
    }

    Repeater {
        objectName: "rows"
        model: sessions

        SessionCard {
            id: row

            required property string sessionId
            required property string windowState
            required property string startText
            required property string endText
            required property string lengthText
            required property var blocklists
            required property string stakeText

            objectName: "row_" + sessionId
            width: screen.contentWidth
            accent: Colors.info

            Column {
                width: parent.width
                spacing: 8

                Row {
                    width: parent.width
                    spacing: 8

                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Scheduled Session"
                        color: Colors.gray800
                        font.pointSize: 14
                        font.weight: Font.DemiBold
                    }

                    PillTag {
                        objectName: "windowPill"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.windowState.length > 0
                        text: row.windowState
                        foreground: row.windowState === "Active" ? Colors.successDark : Colors.info
                        background: row.windowState === "Active" ? Colors.successLight : Colors.infoLight
                    }

                    Item {
                        width: parent.width - x - badge.width - parent.spacing
                        height: 1
                    }

                    StakeBadge {
                        id: badge

                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.stakeText.length > 0
                        text: row.stakeText
                    }
                }

                Row {
                    spacing: 16

                    TimeColumn {
                        label: "Start"
                        time: row.startText
                    }

                    TimeColumn {
                        label: "End"
                        time: row.endText
                    }

                    Text {
                        objectName: "length"
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.lengthText
                        color: Colors.gray500
                        font.pointSize: 12
                    }
                }

                BlocklistPills {
                    width: parent.width
                    names: row.blocklists
                }

                Item {
                    width: parent.width
                    height: cancel.height

                    DangerButton {
                        id: cancel

                        objectName: "cancelButton"
                        anchors.right: parent.right
                        text: "Cancel"
                        onClicked: sessions.cancelSession(row.sessionId)
                    }
                }
            }
        }
    }
}
