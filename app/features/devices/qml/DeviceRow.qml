import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Devices

// One registered device: its system tile, name, system (with the badge on this computer's row),
// when it was last active, and for every other device the remove control.
Item {
    id: row

    required property DeviceManagementPageState controller
    required property int index
    required property string deviceId
    required property string name
    required property string systemText
    required property bool current
    required property string lastSeenText
    required property color tileColor
    required property url tilePicture
    required property string removeTooltip

    objectName: "device-card-" + row.deviceId
    implicitHeight: content.implicitHeight + 24

    Rectangle {
        visible: row.index > 0
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 76
        anchors.rightMargin: 16
        height: 1
        color: "#1FFFFFFF"
    }

    RowLayout {
        id: content

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 16

        DeviceSystemTile {
            Layout.alignment: Qt.AlignTop
            tileColor: row.tileColor
            picture: row.tilePicture
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            PlainLabel {
                objectName: "device-name-" + row.deviceId
                Layout.fillWidth: true
                text: row.name
                font.pixelSize: 16
                font.bold: true
                color: "#F2F6FF"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                PlainLabel {
                    objectName: "device-system-" + row.deviceId
                    Layout.fillWidth: !row.current
                    text: row.systemText
                    color: "#C4CEE6"
                    elide: Text.ElideRight
                }
                Rectangle {
                    objectName: "device-current-badge"
                    visible: row.current
                    implicitWidth: badgeText.implicitWidth + 16
                    implicitHeight: badgeText.implicitHeight + 6
                    radius: height / 2
                    color: "#1C3F66"
                    border.color: "#83D7FF"

                    PlainLabel {
                        id: badgeText

                        anchors.centerIn: parent
                        text: row.controller.currentBadge
                        font.pixelSize: 12
                        color: "#83D7FF"
                    }
                }
                Item {
                    Layout.fillWidth: row.current
                }
            }
            PlainLabel {
                objectName: "device-last-seen-" + row.deviceId
                Layout.fillWidth: true
                text: row.lastSeenText
                font.pixelSize: 13
                color: "#9FB0D6"
                // Wrapped, not elided: the time at its end is what the line is for.
                wrapMode: Text.Wrap
            }
        }
        Loader {
            Layout.alignment: Qt.AlignVCenter
            active: !row.current
            sourceComponent: ToolButton {
                id: remove

                readonly property bool removing: row.controller.removingId === row.deviceId

                objectName: "device-remove-" + row.deviceId
                implicitWidth: 44
                implicitHeight: 44
                enabled: !row.controller.busy
                icon.source: remove.removing ? "" : "qrc:/qt/qml/Tarvo/Devices/icons/remove.svg"
                icon.color: "#FF9AA7"
                icon.width: 22
                icon.height: 22
                Accessible.name: row.removeTooltip
                onClicked: row.controller.remove(row.deviceId)

                DevicePlainToolTip {
                    visible: remove.hovered
                    text: row.removeTooltip
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 22
                    height: 22
                    padding: 0
                    visible: remove.removing
                    running: visible
                }
            }
        }
    }
}
