import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Tarvo.Ui

// The simple node list in the page frame: the title, the empty text without nodes, then one row
// per node with its flag, label and trailing part (spinner, check or connect pill).
SecondaryPage {
    id: page

    readonly property SimpleNodesPageController simple: page.controller

    ListView {
        id: list

        objectName: "simple-nodes-list"
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        spacing: 12
        boundsBehavior: Flickable.StopAtBounds
        model: page.simple.rows
        header: ColumnLayout {
            width: list.width
            spacing: 12

            PlainLabel {
                objectName: "simple-nodes-title"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.bottomMargin: 6
                text: page.simple.title
                font.pixelSize: 24
                font.bold: true
                color: "#F2F6FF"
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "simple-nodes-empty"
                Layout.fillWidth: true
                visible: page.simple.empty
                text: page.simple.emptyText
                color: "#91A1C6"
                wrapMode: Text.Wrap
            }
        }

        // One accessible element per row; a plain item, so that the connected row is no button.
        delegate: Item {
            id: row

            required property string key
            required property string nodeId
            required property string label
            required property string countryCode
            required property bool connected
            required property bool pending
            required property bool tappable
            required property string value
            required property string actionText

            objectName: row.key
            width: list.width
            implicitHeight: Math.max(62, content.implicitHeight + 20)
            enabled: row.tappable
            Accessible.role: row.connected ? Accessible.ListItem : Accessible.Button
            Accessible.name: row.label
            Accessible.description: row.value
            Accessible.selected: row.connected
            Accessible.onPressAction: page.simple.connectNode(row.nodeId)

            Rectangle {
                id: surface

                anchors.fill: parent
                radius: 14
                color: row.connected ? "#0C222D" : "#101B38"
                border.width: 1
                border.color: row.connected ? "#387366" : "#213052"
                Behavior on color { ColorAnimation { duration: 200 } }
                Behavior on border.color { ColorAnimation { duration: 200 } }

                Ripple {
                    anchors.fill: parent
                    clipRadius: surface.radius
                    pressed: touch.pressed
                    anchor: touch
                    active: touch.pressed
                    color: "#1FFFFFFF"
                }
            }
            MouseArea {
                id: touch

                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: page.simple.connectNode(row.nodeId)
            }
            RowLayout {
                id: content

                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 0

                // The width the label and the trailing part share: all but the flag and the gaps.
                readonly property real shared: content.width - 36 - 14 - 6

                Item {
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 24

                    CountryFlagIcon {
                        anchors.centerIn: parent
                        scale: 1.2
                        countryCode: row.countryCode
                    }
                }
                Item { Layout.preferredWidth: 14 }
                PlainLabel {
                    objectName: "simple-node-label"
                    Layout.fillWidth: true
                    Layout.preferredWidth: content.shared * 3 / 5
                    text: row.label
                    font.pixelSize: 17
                    font.bold: true
                    color: "#F2F6FF"
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Item { Layout.preferredWidth: 6 }
                Item {
                    // Two fifths, and never cut: the label gives way first.
                    Layout.preferredWidth: Math.max(content.shared * 2 / 5,
                                                    row.connected ? connectedMark.implicitWidth : pillLabel.implicitWidth + 24)
                    Layout.preferredHeight: 36

                    BusyIndicator {
                        objectName: "simple-node-spinner"
                        visible: row.pending
                        running: row.pending
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 18
                        height: 18
                        padding: 0
                    }
                    RowLayout {
                        id: connectedMark

                        objectName: "simple-node-connected"
                        visible: !row.pending && row.connected
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6

                        AppIcon {
                            name: "check"
                            color: "#79E9C2"
                            size: 18
                        }
                        PlainLabel {
                            text: row.actionText
                            color: "#79E9C2"
                            font.bold: true
                        }
                    }
                    Rectangle {
                        objectName: "simple-node-pill"
                        visible: !row.pending && !row.connected
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(parent.width, pillLabel.implicitWidth + 24)
                        height: 32
                        radius: 10
                        color: "#10244A"
                        border.color: "#2A4678"

                        PlainLabel {
                            id: pillLabel

                            objectName: "simple-node-pill-label"
                            anchors.centerIn: parent
                            width: Math.min(implicitWidth, parent.width - 12)
                            text: row.actionText
                            color: row.tappable ? "#AEC9FF" : "#8290AA"
                            elide: Text.ElideRight
                            font.bold: true
                        }
                    }
                }
            }
        }
    }
}
