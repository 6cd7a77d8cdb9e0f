import QtQuick
import Tessarwind

// A heading above a list of sessions, in capitals.
Text {
    color: Colors.gray400
    font.pointSize: 11
    font.bold: true
    font.capitalization: Font.AllUppercase
    font.letterSpacing: 1
}
