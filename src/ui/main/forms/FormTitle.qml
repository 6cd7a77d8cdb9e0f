import QtQuick
import Tessarwind

// The title at the top of a session form.
Text {
    color: Colors.gray800
    font.pointSize: 18
    font.bold: true
}
