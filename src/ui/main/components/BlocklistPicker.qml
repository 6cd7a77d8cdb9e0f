pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// "Blocklists": a "Select All" row, then one checkable row per list with its
// number of sites. The state lives in a BlocklistSelection.
Column {
    id: picker

    required property BlocklistSelection selection

    objectName: "blocklistPicker"
    spacing: 8

    component CheckRow: AbstractButton {
        id: row

        // checked: AbstractButton's own flag (not checkable: set by the selection)
        property bool tinted: false
        property string countText
        property bool strong: false

        width: parent ? parent.width : 0
        leftPadding: 12
        rightPadding: 12
        topPadding: strong ? 8 : 6
        bottomPadding: strong ? 8 : 6

        contentItem: Item {
            implicitHeight: Math.max(box.height, label.implicitHeight, count.visible ? count.height : 0)

            Icon {
                id: box

                objectName: "checkbox"
                anchors.verticalCenter: parent.verticalCenter
                name: row.checked ? "checkmark.square.fill" : "square"
                pointSize: 16
                color: row.checked ? Colors.primary : Colors.gray400
            }

            Text {
                id: label

                objectName: "label"
                anchors.left: box.right
                anchors.leftMargin: 8
                anchors.right: count.visible ? count.left : parent.right
                anchors.rightMargin: count.visible ? 8 : 0
                anchors.verticalCenter: parent.verticalCenter
                text: row.text
                elide: Text.ElideRight
                color: Colors.gray700
                font.pointSize: 12
                font.weight: row.strong ? Font.Medium : Font.Normal
            }

            PillTag {
                id: count

                objectName: "countPill"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.countText.length > 0
                text: row.countText
                foreground: Colors.gray400
                background: Colors.gray100
                horizontalPadding: 6
                fontWeight: Font.Normal
            }
        }

        background: Rectangle {
            color: row.tinted ? Colors.primaryLight : "transparent"
        }
    }

    Text {
        text: "Blocklists"
        color: Colors.gray600
        font.pointSize: 12
        font.weight: Font.Medium
    }

    Rectangle {
        width: picker.width
        height: rows.height
        radius: 8
        color: "white"
        border.color: Colors.gray200
        border.width: 1
        clip: true

        Column {
            id: rows

            width: parent.width

            CheckRow {
                objectName: "selectAllRow"
                text: "Select All"
                strong: true
                checked: picker.selection.selectAll
                onClicked: picker.selection.toggleAll()
            }

            Rectangle {
                x: 12
                width: parent.width - 24
                height: 1
                color: Colors.gray200
            }

            Repeater {
                model: picker.selection.rows

                CheckRow {
                    required property string name
                    required countText
                    required property bool isSelected

                    objectName: "blocklistRow_" + name
                    text: name
                    checked: isSelected
                    tinted: isSelected
                    onClicked: picker.selection.toggle(name)
                }
            }
        }
    }
}
