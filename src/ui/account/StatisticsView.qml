import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtCharts
import Tessarwind

// The Statistics tab: totals, the 14-day chart, session types and the
// blocklists named most. Read only; every figure comes from the view-model.
ScrollView {
    id: root

    objectName: "statisticsView"
    contentWidth: availableWidth
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    background: Rectangle {
        color: Colors.gray50
    }

    StatisticsViewModel {
        id: vm

        objectName: "statisticsViewModel"
    }

    // A white section card with its title.
    component SectionCard: Item {
        id: section

        default property alias content: body.data
        property string title
        property real titleSize: 16
        property alias spacing: body.spacing
        // Beside the title while the figures are being counted.
        property bool showsCounting: false
        property bool counting: false

        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 48

        CardShadow {
            radius: 16
        }

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: "white"
            border.width: 1
            border.color: Colors.gray200
        }

        ColumnLayout {
            id: body

            anchors.fill: parent
            anchors.margins: 24

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Text {
                    text: section.title
                    color: Colors.gray800
                    font.pointSize: section.titleSize
                    font.bold: true
                }

                Item {
                    Layout.fillWidth: true
                }

                RowLayout {
                    objectName: "countingNote"
                    visible: section.showsCounting && section.counting
                    spacing: 6

                    Spinner {
                        color: Colors.gray400
                    }

                    Text {
                        text: "Counting your sessions..."
                        color: Colors.gray500
                        font.pointSize: 11
                    }
                }
            }
        }
    }

    component StatCard: Rectangle {
        id: stat

        property string icon
        property color tint
        property string value
        property string title
        property bool counting: false

        Layout.fillWidth: true
        Layout.preferredWidth: 10
        // The tiles of a row are as tall as the tallest, their content from
        // the top: the symbols and values line up when a title wraps.
        Layout.fillHeight: true
        implicitHeight: statColumn.implicitHeight + 32
        radius: 12
        color: Colors.gray50

        ColumnLayout {
            id: statColumn

            anchors.top: parent.top
            anchors.topMargin: 16
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 32
            spacing: 8

            Icon {
                Layout.alignment: Qt.AlignHCenter
                name: stat.icon
                pointSize: 22
                color: stat.tint
            }

            Text {
                objectName: "statValue"
                Layout.alignment: Qt.AlignHCenter
                text: stat.value
                color: stat.counting ? Colors.gray300 : Colors.gray800
                font.pointSize: 20
                font.bold: true
            }

            Text {
                Layout.fillWidth: true
                text: stat.title
                color: Colors.gray500
                font.pointSize: 11
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
        }
    }

    component StakeCard: Rectangle {
        id: stakeCard

        property string value
        property color tint
        property string title
        property bool counting: false

        Layout.fillWidth: true
        Layout.preferredWidth: 10
        implicitHeight: stakeColumn.implicitHeight + 32
        radius: 12

        ColumnLayout {
            id: stakeColumn

            anchors.centerIn: parent
            spacing: 8

            Text {
                objectName: "stakeValue"
                Layout.alignment: Qt.AlignHCenter
                text: stakeCard.value
                color: stakeCard.counting ? Qt.lighter(stakeCard.tint, 1.6) : stakeCard.tint
                font.pointSize: 20
                font.bold: true
            }

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: stakeCard.title
                color: Colors.gray600
                font.pointSize: 12
            }
        }
    }

    ColumnLayout {
        width: root.availableWidth
        spacing: 24

        Item {
            implicitHeight: 0
        }

        SectionCard {
            counting: vm.isCounting
            objectName: "overviewCard"
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            title: "Overview"
            titleSize: 18
            spacing: 16
            showsCounting: true

            GridLayout {
                Layout.fillWidth: true
                columns: 4
                rowSpacing: 16
                columnSpacing: 8

                StatCard {
                    counting: vm.isCounting
                    objectName: "sessionsCompleted"
                    icon: "checkmark.circle.fill"
                    tint: Colors.primary
                    value: vm.sessionsCompleted
                    title: "Sessions Completed"
                }

                StatCard {
                    counting: vm.isCounting
                    objectName: "totalFocusTime"
                    icon: "clock.fill"
                    tint: Colors.success
                    value: vm.totalFocusTime
                    title: "Total Focus Time"
                }

                StatCard {
                    counting: vm.isCounting
                    objectName: "completionRate"
                    icon: "chart.pie.fill"
                    tint: Colors.warning
                    value: vm.completionRate
                    title: "Completion Rate"
                }

                StatCard {
                    counting: vm.isCounting
                    objectName: "currentStreak"
                    icon: "flame.fill"
                    tint: Colors.danger
                    value: vm.currentStreak
                    title: "Current Streak"
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 16

                StakeCard {
                    counting: vm.isCounting
                    objectName: "stakesReturned"
                    value: vm.stakesReturned
                    tint: Colors.success
                    color: Colors.successLight
                    title: "Stakes Returned"
                }

                StakeCard {
                    counting: vm.isCounting
                    objectName: "stakesForfeited"
                    value: vm.stakesForfeited
                    tint: Colors.danger
                    color: Colors.dangerLight
                    title: "Stakes Forfeited"
                }
            }
        }

        SectionCard {
            counting: vm.isCounting
            objectName: "chartCard"
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            title: "Focus Time -- Last 14 Days"
            titleSize: 18
            spacing: 12

            Item {
                Layout.fillWidth: true
                implicitHeight: 200

                Column {
                    objectName: "chartCounting"
                    visible: vm.isCounting
                    anchors.centerIn: parent
                    spacing: 12

                    Spinner {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 24
                        height: 24
                        color: Colors.gray400
                    }

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: "Counting your sessions..."
                        color: Colors.gray400
                        font.pointSize: 12
                    }
                }

                EmptyStateView {
                    objectName: "chartEmpty"
                    visible: !vm.hasChartData && !vm.isCounting
                    anchors.centerIn: parent
                    width: parent.width
                    icon: "chart.bar"
                    title: "No Data Yet"
                    message: "Complete focus sessions to see your trend here."
                }

                Loader {
                    objectName: "chartLoader"
                    anchors.fill: parent
                    active: vm.hasChartData
                    sourceComponent: chartComponent
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            spacing: 16

            SectionCard {
                counting: vm.isCounting
                objectName: "sessionTypesCard"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 10
                title: "Session Types"
                spacing: 12

                Text {
                    objectName: "noSessionTypes"
                    visible: !vm.hasSessionTypes
                    topPadding: 16
                    bottomPadding: 16
                    text: vm.isCounting ? "Counting..." : "No sessions yet"
                    color: Colors.gray400
                    font.pointSize: 12
                }

                ColumnLayout {
                    visible: vm.hasSessionTypes
                    Layout.fillWidth: true
                    spacing: 8

                    Repeater {
                        model: vm.sessionTypes

                        delegate: RowLayout {
                            id: typeRow

                            required property string key
                            required property string label
                            required property string colorKey
                            required property string count
                            required property real fraction

                            objectName: "sessionType_" + key
                            Layout.fillWidth: true
                            spacing: 8

                            Rectangle {
                                implicitWidth: 10
                                implicitHeight: 10
                                radius: 5
                                color: Colors[typeRow.colorKey]
                            }

                            Text {
                                Layout.fillWidth: true
                                text: typeRow.label
                                color: Colors.gray700
                                font.pointSize: 12
                            }

                            Text {
                                objectName: "count"
                                text: typeRow.count
                                color: Colors.gray800
                                font.pointSize: 12
                                font.weight: Font.DemiBold
                            }

                            SessionProgressBar {
                                Layout.preferredWidth: 60
                                value: typeRow.fraction
                                color: Colors[typeRow.colorKey]
                                barHeight: 4
                            }
                        }
                    }
                }
            }

            SectionCard {
                counting: vm.isCounting
                objectName: "blocklistUsageCard"
                Layout.alignment: Qt.AlignTop
                Layout.preferredWidth: 10
                title: "Blocklist Usage"
                spacing: 12

                Text {
                    objectName: "noBlocklistUsage"
                    visible: !vm.hasBlocklistUsage
                    topPadding: 16
                    bottomPadding: 16
                    text: vm.isCounting ? "Counting..." : "No data yet"
                    color: Colors.gray400
                    font.pointSize: 12
                }

                ColumnLayout {
                    visible: vm.hasBlocklistUsage
                    Layout.fillWidth: true
                    spacing: 8

                    Repeater {
                        model: vm.blocklistUsage

                        delegate: RowLayout {
                            id: usageRow

                            required property string name
                            required property string sessions

                            objectName: "usage_" + name
                            Layout.fillWidth: true

                            Text {
                                Layout.fillWidth: true
                                text: usageRow.name
                                elide: Text.ElideRight
                                color: Colors.gray700
                                font.pointSize: 12
                            }

                            Text {
                                objectName: "sessions"
                                text: usageRow.sessions
                                color: Colors.gray400
                                font.pointSize: 11
                            }
                        }
                    }
                }
            }
        }

        Item {
            implicitHeight: 0
        }
    }

    // The chart is made by a Loader, which Qt 6.4 refuses for a bound
    // component: the chart reaches the screen's ids through its context,
    // where the linter cannot follow it.
    // qmllint disable unqualified
    Component {
        id: chartComponent

        ChartView {
            id: chart

            objectName: "focusChart"
            antialiasing: true
            legend.visible: false
            backgroundColor: "transparent"
            plotAreaColor: "transparent"
            backgroundRoundness: 0
            margins.left: 0
            margins.right: 0
            margins.top: 4
            margins.bottom: 20

            BarSeries {
                objectName: "focusSeries"
                barWidth: 0.6

                axisX: BarCategoryAxis {
                    // qmllint disable type
                    // A list of strings is a JavaScript array here, but the
                    // linter of Qt 6.4 does not know the array's methods.
                    categories: vm.chartLabels.map((label, i) => "" + i)
                    // qmllint enable type
                    labelsVisible: false
                    gridVisible: false
                    lineVisible: false
                }

                // qmllint disable import type property
                // QtCharts 6.4's type information names QValueAxis twice, the
                // second time without its QML name: the linter cannot see
                // ValueAxis, though it loads and works.
                axisY: ValueAxis {
                    min: 0
                    max: vm.chartAxisMax
                    tickCount: vm.chartTickCount
                    labelFormat: "%d"
                    labelsColor: Colors.gray500
                    gridLineColor: Colors.gray200
                    lineVisible: false
                    labelsFont.pointSize: 9
                }
                // qmllint enable import type property

                // The series sets the axes; the bars are drawn below, which
                // Qt Charts cannot fill with a gradient or round.
                BarSet {
                    label: "Minutes"
                    values: vm.chartMinutes
                    color: "transparent"
                    borderColor: "transparent"
                }
            }

            // One bar per day, 0.6 of its slot wide: the brand blue's
            // gradient (lighter at the top), corners rounded 4.
            Repeater {
                model: vm.chartMinutes

                delegate: Rectangle {
                    required property real modelData
                    required property int index

                    readonly property real slot: chart.plotArea.width / Math.max(1, vm.chartMinutes.length)

                    objectName: "chartBar"
                    x: chart.plotArea.x + slot * (index + 0.2)
                    width: slot * 0.6
                    height: chart.plotArea.height * Math.min(1, modelData / Math.max(1, vm.chartAxisMax))
                    y: chart.plotArea.y + chart.plotArea.height - height
                    visible: height > 0
                    radius: Math.min(4, width / 2, height / 2)
                    gradient: Gradient {
                        GradientStop {
                            position: 0
                            color: Qt.lighter(Colors.primary, 1.25)
                        }
                        GradientStop {
                            position: 1
                            color: Colors.primary
                        }
                    }
                }
            }

            // The x axis's grid: a line at the start of every labelled day,
            // behind the bars.
            Repeater {
                model: vm.chartLabels

                delegate: Rectangle {
                    required property string modelData
                    required property int index

                    objectName: "xGridLine"
                    z: -1
                    visible: modelData.length > 0
                    x: Math.round(chart.plotArea.x + chart.plotArea.width / Math.max(1, vm.chartLabels.length) * index)
                    y: chart.plotArea.y
                    width: 1
                    height: chart.plotArea.height
                    color: Colors.gray200
                }
            }

            // The day labels under every second bar, today's included.
            Repeater {
                model: vm.chartLabels

                delegate: Text {
                    required property string modelData
                    required property int index

                    readonly property real slot: chart.plotArea.width / Math.max(1, vm.chartLabels.length)

                    visible: modelData.length > 0
                    x: chart.plotArea.x + slot * (index + 0.5) - width / 2
                    y: chart.plotArea.y + chart.plotArea.height + 4
                    text: modelData
                    color: Colors.gray500
                    font.pointSize: 9
                }
            }
        }
    }
    // qmllint enable unqualified
}
