pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

Label {
    font.pointSize: 18
    font.bold: true
    color: Colors.gray800
}
