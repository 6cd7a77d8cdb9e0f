pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The Blocklists tab: the sidebar of lists beside the chosen list's sites.
Item {
    id: root

    objectName: "blocklistsView"

    BlocklistsViewModel {
        id: vm

        objectName: "blocklistsViewModel"
    }

    component PlainButton: AbstractButton {
        id: plain

        property alias label: labelText.text
        property alias labelColor: labelText.color
        property alias labelSize: labelText.font.pointSize
        property alias labelWeight: labelText.font.weight
        property color fill: "transparent"
        property real corner: 8

        contentItem: Text {
            id: labelText

            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: plain.corner
            color: plain.fill
            opacity: plain.pressed ? 0.85 : 1
        }
    }

    component InputField: TextField {
        color: Colors.gray800
        placeholderTextColor: Colors.gray400
        selectByMouse: true
        background: Rectangle {
            radius: 8
            color: "white"
            border.width: 1
            border.color: Colors.gray200
        }
    }

    CardShadow {
        id: shadow

        card: card
        radius: 16
    }

    Rectangle {
        id: card

        anchors.fill: parent
        anchors.margins: 24
        radius: 16
        color: "white"
        border.width: 1
        border.color: Colors.gray200

        RowLayout {
            anchors.fill: parent
            anchors.margins: 1
            spacing: 0

            // The sidebar: every list, and the form that creates one.
            Item {
                Layout.preferredWidth: 240
                Layout.fillHeight: true

                Rectangle {
                    anchors.right: parent.right
                    width: 1
                    height: parent.height
                    color: Colors.gray200
                }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.rightMargin: 1
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 12
                        Layout.bottomMargin: 12

                        Text {
                            text: "Blocklists"
                            color: Colors.gray800
                            font.pointSize: 16
                            font.bold: true
                        }

                        Item { Layout.fillWidth: true }

                        PlainButton {
                            objectName: "newListButton"
                            label: "+ New"
                            labelColor: Colors.primary
                            labelSize: 12
                            labelWeight: Font.DemiBold
                            fill: Colors.primaryLight
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 4
                            bottomPadding: 4
                            onClicked: vm.toggleCreateForm()
                        }
                    }

                    Text {
                        objectName: "signedOutNote"
                        visible: !vm.isAuthenticated
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.bottomMargin: 8
                        text: "Sign in to save blocklists across sessions"
                        color: Colors.gray400
                        font.pointSize: 11
                        wrapMode: Text.WordWrap
                    }

                    ColumnLayout {
                        objectName: "createForm"
                        visible: vm.showingCreateForm
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.bottomMargin: 8
                        spacing: 8

                        InputField {
                            objectName: "newListNameField"
                            Layout.fillWidth: true
                            placeholderText: "Name your blocklist..."
                            text: vm.newListName
                            onTextEdited: vm.newListName = text
                            font.pointSize: 12
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 6
                            bottomPadding: 6
                        }

                        RowLayout {
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 8

                            PlainButton {
                                objectName: "createListButton"
                                label: "Create"
                                labelColor: "white"
                                labelSize: 11
                                labelWeight: Font.DemiBold
                                fill: Colors.primary
                                corner: 6
                                leftPadding: 12
                                rightPadding: 12
                                topPadding: 4
                                bottomPadding: 4
                                onClicked: vm.createList()
                            }

                            PlainButton {
                                objectName: "cancelCreateButton"
                                label: "Cancel"
                                labelColor: Colors.gray600
                                labelSize: 11
                                labelWeight: Font.Medium
                                fill: Colors.gray100
                                corner: 6
                                leftPadding: 12
                                rightPadding: 12
                                topPadding: 4
                                bottomPadding: 4
                                onClicked: vm.cancelCreate()
                            }
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 1
                        color: Colors.gray200
                    }

                    ListView {
                        objectName: "listNames"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: vm.lists
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}

                        delegate: AbstractButton {
                            id: row

                            required property string name
                            required property int siteCount
                            required property bool isBuiltIn
                            required property bool isSelected
                            required property bool isLast

                            objectName: "listRow_" + name
                            width: ListView.view.width
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 8
                            bottomPadding: 8
                            onClicked: vm.selectList(name)

                            background: Rectangle {
                                color: row.isSelected ? Colors.primaryLight : "transparent"

                                Rectangle {
                                    visible: !row.isLast
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    anchors.leftMargin: 16
                                    height: 1
                                    color: Colors.gray200
                                }
                            }

                            contentItem: RowLayout {
                                spacing: 8

                                Icon {
                                    objectName: "lock"
                                    visible: row.isBuiltIn
                                    name: "lock.fill"
                                    pointSize: 10
                                    color: Colors.gray400
                                }

                                Text {
                                    objectName: "listName"
                                    Layout.fillWidth: true
                                    text: row.name
                                    elide: Text.ElideRight
                                    color: row.isSelected ? Colors.primary : Colors.gray700
                                    font.pointSize: 12
                                    font.weight: row.isSelected ? Font.DemiBold : Font.Normal
                                }

                                Rectangle {
                                    implicitWidth: countText.implicitWidth + 12
                                    implicitHeight: countText.implicitHeight + 4
                                    radius: height / 2
                                    color: Colors.gray100

                                    Text {
                                        id: countText

                                        objectName: "siteCount"
                                        anchors.centerIn: parent
                                        text: row.siteCount
                                        color: Colors.gray400
                                        font.pointSize: 11
                                        font.weight: Font.Medium
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // The chosen list's sites.
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: Colors.gray50
                // Keeps the card's rounded corners on the right.
                radius: 15

                Rectangle {
                    anchors.left: parent.left
                    width: parent.radius
                    height: parent.height
                    color: parent.color
                }

                EmptyStateView {
                    objectName: "noSelection"
                    visible: !vm.hasSelection
                    anchors.centerIn: parent
                    width: parent.width
                    icon: "list.bullet.rectangle"
                    title: "Select a Blocklist"
                    message: "Choose a blocklist from the sidebar to view and edit its sites."
                }

                ColumnLayout {
                    visible: vm.hasSelection
                    anchors.fill: parent
                    spacing: 0

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        Layout.topMargin: 16
                        Layout.bottomMargin: 16
                        Layout.minimumHeight: 30

                        Text {
                            objectName: "selectedListTitle"
                            Layout.fillWidth: true
                            text: vm.selectedList
                            elide: Text.ElideRight
                            color: Colors.gray800
                            font.pointSize: 20
                            font.bold: true
                        }

                        DeleteButton {
                            objectName: "deleteListButton"
                            visible: vm.canDeleteSelection
                            onClicked: vm.deleteList()
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.leftMargin: 24
                        Layout.rightMargin: 24
                        spacing: 8

                        InputField {
                            objectName: "newDomainField"
                            Layout.fillWidth: true
                            placeholderText: vm.domainPlaceholder
                            text: vm.newDomain
                            onTextEdited: vm.newDomain = text
                            font.pointSize: 14
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 8
                            bottomPadding: 8
                        }

                        PlainButton {
                            objectName: "addSiteButton"
                            label: "Add Site"
                            labelColor: "white"
                            labelSize: 12
                            labelWeight: Font.DemiBold
                            fill: Colors.primary
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 8
                            bottomPadding: 8
                            onClicked: vm.addNewSite()
                        }
                    }

                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 12
                        implicitHeight: 1
                        color: Colors.gray200
                    }

                    Item {
                        Layout.fillWidth: true
                        Layout.fillHeight: true

                        EmptyStateView {
                            objectName: "noSites"
                            visible: vm.sites.count === 0
                            anchors.centerIn: parent
                            width: parent.width
                            icon: "globe"
                            title: "No Sites"
                            message: "Add sites to this blocklist using the field above."
                        }

                        ListView {
                            objectName: "siteList"
                            visible: vm.sites.count > 0
                            anchors.fill: parent
                            clip: true
                            model: vm.sites
                            boundsBehavior: Flickable.StopAtBounds
                            ScrollBar.vertical: ScrollBar {}

                            delegate: Item {
                                id: siteRow

                                required property string site
                                required property string note
                                required property int index

                                objectName: "siteRow_" + index
                                width: ListView.view.width
                                implicitHeight: content.implicitHeight + 16

                                RowLayout {
                                    id: content

                                    anchors.fill: parent
                                    anchors.leftMargin: 24
                                    anchors.rightMargin: 24
                                    spacing: 8

                                    Icon {
                                        name: "globe"
                                        pointSize: 12
                                        color: Colors.gray400
                                    }

                                    Text {
                                        objectName: "siteText"
                                        Layout.fillWidth: true
                                        text: siteRow.site
                                        elide: Text.ElideRight
                                        color: Colors.gray700
                                        font.pointSize: 14
                                    }

                                    Text {
                                        objectName: "siteNote"
                                        visible: siteRow.note !== ""
                                        text: siteRow.note
                                        color: Colors.warningDark
                                        font.pointSize: 11
                                    }

                                    AbstractButton {
                                        objectName: "removeSiteButton"
                                        implicitWidth: removeIcon.side
                                        implicitHeight: removeIcon.side
                                        onClicked: vm.removeSite(siteRow.site)
                                        contentItem: Icon {
                                            id: removeIcon

                                            name: "xmark.circle.fill"
                                            pointSize: 14
                                            color: Colors.gray300
                                        }
                                        background: null

                                        HoverHandler {
                                            cursorShape: Qt.PointingHandCursor
                                        }
                                    }
                                }

                                Rectangle {
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    anchors.leftMargin: 24
                                    height: 1
                                    color: Colors.gray200
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
