import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// A labelled whole-number field with a stepper beside it. The field takes
// what is typed as it is (the view-model reads it); only the stepper keeps
// to the range.
Column {
    id: root

    required property NumberField field
    property alias label: caption.text
    property alias placeholder: input.placeholderText

    spacing: 8

    FieldLabel {
        id: caption
    }

    Row {
        spacing: 8

        TextField {
            id: input

            objectName: root.objectName + "Input"
            anchors.verticalCenter: parent.verticalCenter
            width: 60
            leftPadding: 12
            rightPadding: 12
            topPadding: 8
            bottomPadding: 8
            font.pointSize: 14
            color: Colors.gray800
            placeholderTextColor: Colors.gray400
            selectByMouse: true
            text: root.field.text
            onTextEdited: root.field.text = text
            onEditingFinished: root.field.commit()

            background: Rectangle {
                radius: 8
                color: "white"
                border.width: 1
                border.color: Colors.gray200
            }
        }

        Stepper {
            anchors.verticalCenter: parent.verticalCenter
            objectName: root.objectName + "Stepper"
            canIncrement: root.field.canIncrement
            canDecrement: root.field.canDecrement
            onIncrement: root.field.increment()
            onDecrement: root.field.decrement()
        }
    }
}
