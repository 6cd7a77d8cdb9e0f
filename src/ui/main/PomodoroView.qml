pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The pomodoro form and one card per running pomodoro.
Column {
    id: screen

    readonly property real contentWidth: width - 48

    objectName: "pomodoroView"
    padding: 24
    spacing: 16

    PomodoroForm {
        id: form
    }

    PomodoroSessionsModel {
        id: sessions
    }

    FormTitle {
        objectName: "title"
        text: "Pomodoro"
    }

    NumberStepperField {
        objectName: "workMinutes"
        field: form.workMinutes
        label: "Work Time (minutes)"
        placeholder: "25"
    }

    NumberStepperField {
        objectName: "breakMinutes"
        field: form.breakMinutes
        label: "Break Time (minutes)"
        placeholder: "5"
    }

    NumberStepperField {
        objectName: "cycles"
        field: form.cycles
        label: "Cycles"
        placeholder: "4"
    }

    BlocklistPicker {
        width: screen.contentWidth
        selection: form.blocklists
    }

    StakePicker {
        width: screen.contentWidth
        selection: form.stakes
    }

    Switch {
        id: penaltyFree

        objectName: "penaltyFreeSwitch"
        visible: form.showsPenaltyFreeBreaks
        width: screen.contentWidth
        padding: 0
        checked: form.penaltyFreeBreaks
        onToggled: form.penaltyFreeBreaks = checked

        contentItem: Column {
            leftPadding: penaltyFree.indicator.width + 10
            spacing: 2

            Text {
                text: "Penalty-Free Breaks"
                color: Colors.gray700
                font.pointSize: 12
                font.weight: Font.Medium
            }

            Text {
                text: "Quit during break without losing your stake"
                color: Colors.gray400
                font.pointSize: 11
            }
        }
    }

    FormButton {
        objectName: "startButton"
        width: screen.contentWidth
        text: "Start Pomodoro Session"
        enabled: form.canStart
        onClicked: form.start()
    }

    ListDivider {
        visible: sessions.count > 0
        width: screen.contentWidth
    }

    Repeater {
        objectName: "cards"
        model: sessions

        SessionCard {
            id: card

            required property string sessionId
            required property bool isWorkPhase
            required property string phaseLabel
            required property string cycleText
            required property string countdown
            required property real progress
            required property var cycleDots
            required property var blocklists
            required property string stakeText
            required property bool isPenaltyFreeEnd
            required property string endLabel
            readonly property color phaseColor: isWorkPhase ? Colors.success : Colors.warning

            objectName: "card_" + sessionId
            width: screen.contentWidth
            accent: phaseColor

            Column {
                width: parent.width
                spacing: 16

                Row {
                    width: parent.width
                    spacing: 8

                    Rectangle {
                        objectName: "phasePill"
                        anchors.verticalCenter: parent.verticalCenter
                        width: phaseText.implicitWidth + 24
                        height: phaseText.implicitHeight + 8
                        radius: height / 2
                        color: card.isWorkPhase ? Colors.successLight : Colors.warningLight

                        Text {
                            id: phaseText

                            anchors.centerIn: parent
                            text: card.phaseLabel
                            color: card.phaseColor
                            font.pointSize: 12
                            font.bold: true
                        }
                    }

                    Item {
                        width: parent.width - x - cycle.width - (badge.visible ? badge.width + 8 : 0) - 8
                        height: 1
                    }

                    Text {
                        id: cycle

                        objectName: "cycleText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: card.cycleText
                        color: Colors.gray600
                        font.pointSize: 12
                        font.weight: Font.Medium
                    }

                    StakeBadge {
                        id: badge

                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.stakeText.length > 0
                        text: card.stakeText
                    }
                }

                Text {
                    objectName: "countdown"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: card.countdown
                    color: card.phaseColor
                    font.pointSize: 32
                    font.bold: true
                    font.family: "monospace"
                }

                SessionProgressBar {
                    width: parent.width
                    value: card.progress
                    color: card.phaseColor
                    barHeight: 8
                }

                // Centred in the column; a row too long for it wraps.
                Flow {
                    objectName: "cycleDots"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: Math.min(parent.width, card.cycleDots.length * 16 - 6)
                    spacing: 6

                    Repeater {
                        model: card.cycleDots

                        Rectangle {
                            required property int modelData

                            width: 10
                            height: 10
                            radius: 5
                            color: modelData === PomodoroSessionsModel.DotAhead ? Colors.gray200 : card.phaseColor
                            opacity: modelData === PomodoroSessionsModel.DotCurrent ? 0.5 : 1
                        }
                    }
                }

                BlocklistPills {
                    width: parent.width
                    names: card.blocklists
                }

                Item {
                    width: parent.width
                    height: endButton.height

                    DangerButton {
                        id: endButton

                        objectName: "endButton"
                        anchors.right: parent.right
                        leftPadding: 16
                        rightPadding: 16
                        topPadding: 8
                        bottomPadding: 8
                        text: card.endLabel
                        fill: card.isPenaltyFreeEnd ? Colors.gray500 : Colors.danger
                        onClicked: sessions.endPomodoro(card.sessionId)
                    }
                }
            }
        }
    }
}
