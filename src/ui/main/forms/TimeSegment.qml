import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// Two digits of a time (hour or minute): typed, or moved by the arrow keys.
TextField {
    id: segment

    // The shown value from the view-model; typing breaks the binding, so it
    // is bound again once the typed text is handed over.
    property string value

    signal focused
    signal typed(string value)
    signal stepped(int direction)

    text: value
    anchors.verticalCenter: parent.verticalCenter
    width: 30
    padding: 2
    horizontalAlignment: TextInput.AlignHCenter
    font.pointSize: 13
    color: Colors.gray800
    maximumLength: 2
    inputMethodHints: Qt.ImhDigitsOnly
    validator: IntValidator {
        bottom: 0
        top: 59
    }
    selectByMouse: true
    onActiveFocusChanged: if (activeFocus) {
        focused()
        selectAll()
    }
    onEditingFinished: {
        typed(text)
        text = Qt.binding(() => value)
    }
    Keys.onUpPressed: stepped(1)
    Keys.onDownPressed: stepped(-1)

    background: Rectangle {
        radius: 4
        color: segment.activeFocus ? Colors.primaryLight : "transparent"
    }
}
