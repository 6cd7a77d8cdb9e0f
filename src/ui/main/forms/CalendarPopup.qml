import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// A month calendar below a date picker: days before the earliest date are
// greyed out and cannot be picked.
Popup {
    id: popup

    required property DateTimeField field
    property int month: field.month
    property int year: field.year

    padding: 12
    onAboutToShow: {
        month = field.month
        year = field.year
    }

    function shift(months) {
        const next = new Date(year, month + months, 1)
        month = next.getMonth()
        year = next.getFullYear()
    }

    background: Item {
        CardShadow {
            radius: 10
        }

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: "white"
            border.width: 1
            border.color: Colors.gray200
        }
    }

    contentItem: Column {
        spacing: 6

        Item {
            width: grid.width
            height: 24

            AbstractButton {
                objectName: "previousMonth"
                anchors.left: parent.left
                width: 24
                height: 24
                onClicked: popup.shift(-1)
                contentItem: Icon {
                    name: "chevron.left"
                    pointSize: 9
                    color: Colors.gray600
                }
                background: Item {}
            }

            Text {
                anchors.centerIn: parent
                text: grid.title
                color: Colors.gray800
                font.pointSize: 12
                font.weight: Font.DemiBold
            }

            AbstractButton {
                objectName: "nextMonth"
                anchors.right: parent.right
                width: 24
                height: 24
                onClicked: popup.shift(1)
                contentItem: Icon {
                    name: "chevron.right"
                    pointSize: 9
                    color: Colors.gray600
                }
                background: Item {}
            }
        }

        DayOfWeekRow {
            width: grid.width
            delegate: Text {
                required property string shortName
                text: shortName
                horizontalAlignment: Text.AlignHCenter
                color: Colors.gray400
                font.pointSize: 10
                font.weight: Font.Medium
            }
        }

        MonthGrid {
            id: grid

            objectName: "monthGrid"
            width: 7 * 30
            month: popup.month
            year: popup.year

            // The month grid gives its days their data through their context,
            // which a bound component refuses: the linter cannot follow the
            // days' use of the popup's id.
            // qmllint disable unqualified
            delegate: Rectangle {
                id: day

                required property var model
                readonly property bool chosen: model.day === popup.field.day && model.month === popup.field.month
                    && model.year === popup.field.year
                readonly property bool allowed: popup.field.minimumDay !== undefined
                    && popup.field.allowsDay(model.year, model.month, model.day)

                objectName: "day" + model.year + "-" + (model.month + 1) + "-" + model.day
                implicitWidth: 30
                implicitHeight: 26
                radius: 6
                color: chosen ? Colors.primary : "transparent"

                TapHandler {
                    enabled: day.allowed
                    onTapped: {
                        popup.field.pickDay(day.model.year, day.model.month, day.model.day)
                        popup.close()
                    }
                }

                Text {
                    anchors.centerIn: parent
                    text: day.model.day
                    font.pointSize: 11
                    color: day.chosen ? "white"
                        : !day.allowed || day.model.month !== popup.month ? Colors.gray300 : Colors.gray700
                }
            }
            // qmllint enable unqualified
        }
    }
}
