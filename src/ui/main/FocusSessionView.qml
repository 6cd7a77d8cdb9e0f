import QtQuick
import Tessarwind

// The plain focus session form: duration, blocklists, stake, start.
Column {
    id: screen

    objectName: "focusSessionView"
    padding: 24
    spacing: 16

    FocusSessionForm {
        id: form
    }

    FormTitle {
        objectName: "title"
        text: "Focus Sessions"
    }

    NumberStepperField {
        objectName: "hours"
        field: form.hours
        label: "Duration (Hours)"
        placeholder: "0"
    }

    NumberStepperField {
        objectName: "minutes"
        field: form.minutes
        label: "Duration (Minutes)"
        placeholder: "0"
    }

    BlocklistPicker {
        width: screen.width - 48
        selection: form.blocklists
    }

    StakePicker {
        width: screen.width - 48
        selection: form.stakes
    }

    FormButton {
        objectName: "startButton"
        width: screen.width - 48
        text: "Start Focus Session"
        enabled: form.canStart
        onClicked: form.start()
    }
}
