pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The Sessions tab: the card with the four sub-tabs and the selected
// session form, then the running focus sessions, scrolling as one column.
ScrollView {
    id: scroll

    objectName: "sessionsTab"
    contentWidth: availableWidth
    clip: true

    MainContentModel {
        id: tabs
    }

    Column {
        width: scroll.availableWidth
        padding: 24
        spacing: 24

        Item {
            width: parent.width - 48
            height: card.height

            CardShadow {
                card: card
                radius: card.radius
            }

            Rectangle {
                id: card

                objectName: "sessionCard"
                width: parent.width
                height: cardColumn.height
                radius: 16
                color: "white"
                border.color: Colors.gray200
                border.width: 1

                Column {
                    id: cardColumn

                    width: parent.width

                    // A narrow card wraps the sub-tabs onto a second line.
                    Flow {
                        objectName: "subTabBar"
                        width: parent.width
                        leftPadding: 24
                        rightPadding: 24
                        topPadding: 12
                        bottomPadding: 12
                        spacing: 10

                        Repeater {
                            model: tabs.subTabLabels

                            SubTabButton {
                                required property int index
                                required property string modelData

                                objectName: "subTab" + index
                                text: modelData
                                selected: tabs.selectedSubTab === index
                                onClicked: tabs.selectedSubTab = index
                            }
                        }
                    }

                    Rectangle {
                        width: parent.width
                        height: 1
                        color: Colors.gray200
                    }

                    Loader {
                        id: subTabScreen

                        objectName: "subTabScreen"
                        width: parent.width
                        source: tabs.subTabSource
                    }
                }
            }
        }

        Loader {
            objectName: "activeSessionsScreen"
            width: parent.width - 48
            source: tabs.activeSessionsSource
        }
    }
}
