import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui

// The full node list in the page frame: one grid whose header holds the title with check-all, the
// status line and progress, the current node, the sort row and the region chips, so only the
// visible cards of a long list exist. The cards stand two a line while the longest name fits a
// half-width card, else one a line.
SecondaryPage {
    id: page

    readonly property NodesPageController nodes: page.controller
    // A card's name column: the cell less its gap, the card's padding, the flag and its gap, and
    // the trailing mark with its gap.
    readonly property bool twoColumns: grid.width / 2 - 10 - 32 - 30 - 14 - 8 - 20 >= Math.ceil(longestName.implicitWidth)

    // Measures the longest name in a card name's font.
    PlainLabel {
        id: longestName

        visible: false
        text: page.nodes.longestNodeName
        font.pixelSize: 15
        font.bold: true
    }

    GridView {
        id: grid

        objectName: "nodes-grid"
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 10 // the right column's gap lies outside the content
        // 10 pixels between cards and between lines.
        cellWidth: page.twoColumns ? grid.width / 2 : grid.width
        cellHeight: 88
        cacheBuffer: 0
        reuseItems: true
        boundsBehavior: Flickable.StopAtBounds
        model: page.nodes.grid
        header: header
        footer: Item { width: 1; height: 20 }

        delegate: Item {
            id: cell

            required property NodeRowController row
            required property string key

            width: grid.cellWidth
            height: grid.cellHeight

            NodeRow {
                objectName: cell.key
                width: cell.width - 10
                height: cell.height - 10
                row: cell.row
            }
        }
    }
    Component {
        id: header

        ColumnLayout {
            width: grid.width - 10
            spacing: 12

            PageHeader {
                Layout.fillWidth: true
                Layout.topMargin: 8
                title: page.nodes.title

                PrimaryButton {
                    objectName: "nodes-check-all-button"
                    labelKey: "nodes-check-all-text"
                    enabled: page.nodes.checkAllEnabled
                    text: page.nodes.checkAllText
                    iconPath: "tarvo/app/icons/screens/refresh.svg"
                    busy: page.nodes.probing
                    onClicked: page.nodes.runTest()
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                Rectangle {
                    objectName: "nodes-status-dot"
                    width: 8
                    height: 8
                    radius: 4
                    color: page.nodes.statusColor
                }
                PlainLabel {
                    objectName: "nodes-status-text"
                    Layout.fillWidth: true
                    text: page.nodes.statusText
                    color: page.nodes.statusColor
                    elide: Text.ElideRight
                }
                AbstractButton {
                    id: info

                    objectName: "nodes-probe-info-button"
                    implicitWidth: 32
                    implicitHeight: 32
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: page.nodes.probeInfoText
                    ToolTip.visible: info.hovered
                    ToolTip.text: page.nodes.probeInfoText
                    onClicked: page.nodes.showProbeInfo()
                    background: Item {}
                    contentItem: Item {
                        AppIcon {
                            anchors.centerIn: parent
                            name: "info"
                            color: "#91A1C6"
                            size: 18
                        }
                    }
                }
            }
            Rectangle {
                objectName: "nodes-probe-progress"
                Layout.fillWidth: true
                visible: page.nodes.probing
                height: 4
                radius: 2
                color: "#111F42"

                Rectangle {
                    width: parent.width * page.nodes.progress
                    height: parent.height
                    radius: 2
                    color: "#83D7FF"
                }
            }
            PlainLabel {
                objectName: "nodes-current-heading"
                visible: page.nodes.hasCurrent
                text: page.nodes.currentHeading
                color: "#C4CEE6"
                font.bold: true
            }
            Rectangle {
                objectName: "nodes-current-card"
                visible: page.nodes.hasCurrent
                Layout.fillWidth: true
                Layout.preferredHeight: 78
                radius: 20
                color: "#1F4C80FF"
                border.color: "#4C80FF"
                border.width: 1.5

                NodeRow {
                    objectName: page.nodes.currentKey
                    anchors.fill: parent
                    row: page.nodes.currentRow
                }
            }
            RowLayout {
                objectName: "nodes-other-heading-row"
                Layout.fillWidth: true
                visible: page.nodes.otherNodesShown
                spacing: 8

                PlainLabel {
                    Layout.fillWidth: true
                    text: page.nodes.otherHeading
                    color: "#C4CEE6"
                    font.bold: true
                    elide: Text.ElideRight
                }
                PlainLabel {
                    text: page.nodes.latencyLabel
                    color: "#91A1C6"
                    font.pixelSize: 12
                }
                AbstractButton {
                    id: sort

                    objectName: "node-latency-sort-button"
                    implicitWidth: 32
                    implicitHeight: 32
                    enabled: page.nodes.sortEnabled
                    hoverEnabled: true
                    Accessible.role: Accessible.Button
                    Accessible.name: page.nodes.sortTooltip
                    ToolTip.visible: sort.hovered
                    ToolTip.text: page.nodes.sortTooltip
                    onClicked: page.nodes.toggleSort()
                    background: Rectangle {
                        radius: 10
                        color: "#10244A"
                        opacity: sort.enabled ? 1 : 0.5
                    }
                    contentItem: Item {
                        AppIcon {
                            objectName: "node-latency-sort-icon"
                            anchors.centerIn: parent
                            name: page.nodes.sortIcon
                            color: sort.enabled ? "#AEC9FF" : "#5B6A8A"
                            size: 18
                        }
                    }
                }
            }
            // The chips scroll sideways; a fade at an edge says more chips lie beyond it.
            Item {
                Layout.fillWidth: true
                Layout.bottomMargin: 4
                implicitHeight: 36
                visible: page.nodes.regionChipsShown

                ListView {
                    id: chips

                    objectName: "node-country-chips"
                    anchors.fill: parent
                    orientation: ListView.Horizontal
                    spacing: 8
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.nodes.regions

                    delegate: AbstractButton {
                        id: chip

                        required property var modelData

                        objectName: chip.modelData.key
                        height: 34
                        implicitWidth: chipLabel.implicitWidth + 28
                        Accessible.role: Accessible.Button
                        Accessible.name: chip.modelData.label
                        onClicked: page.nodes.chooseRegion(chip.modelData.value)
                        background: Rectangle {
                            radius: 17
                            color: chip.modelData.selected ? "#4C80FF" : "transparent"
                            border.width: 1
                            border.color: chip.modelData.selected ? "#4C80FF" : "#334E74C9"
                        }
                        contentItem: PlainLabel {
                            id: chipLabel

                            objectName: "node-country-chip-label"
                            text: chip.modelData.label
                            color: chip.modelData.selected ? "#0A1430" : "#91A1C6"
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
                Rectangle {
                    objectName: "node-country-chips-fade"
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: 32
                    visible: chips.contentX + chips.width < chips.originX + chips.contentWidth - 1
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#000A1430" }
                        GradientStop { position: 1; color: "#FF0A1430" }
                    }
                }
                Rectangle {
                    objectName: "node-country-chips-fade-start"
                    anchors.left: parent.left
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: 32
                    visible: chips.contentX > chips.originX + 1
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "#FF0A1430" }
                        GradientStop { position: 1; color: "#000A1430" }
                    }
                }
            }
        }
    }
}
