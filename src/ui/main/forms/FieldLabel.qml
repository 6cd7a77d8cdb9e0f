import QtQuick
import Tessarwind

// A session form's field label.
Text {
    color: Colors.gray600
    font.pointSize: 12
    font.weight: Font.Medium
}
