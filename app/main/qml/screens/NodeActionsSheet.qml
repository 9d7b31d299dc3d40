import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui

// The bottom sheet of one node: a drag handle, flag, name and status word, the detail lines, the
// probe note and error, and the test and connect buttons (side by side while their labels fit).
Rectangle {
    id: sheet

    required property NodeActionsSheetController controller

    objectName: "node-actions-sheet"
    implicitHeight: column.implicitHeight + 40
    radius: 28
    color: "#111F42"
    border.color: "#24FFFFFF"

    // Square bottom corners: the sheet stands on the window's edge.
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: parent.radius
        color: parent.color
    }
    MouseArea {
        anchors.fill: parent
    }
    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 20
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 38
            height: 4
            radius: 2
            color: "#91A1C6"
            opacity: 0.45
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 12

            CountryFlagIcon {
                countryCode: sheet.controller.countryCode
            }
            PlainLabel {
                objectName: "node-actions-name"
                Layout.fillWidth: true
                text: sheet.controller.name
                font.pixelSize: 18
                font.bold: true
                color: "#F2F6FF"
                // Whole beside a long status word: a long name goes on to a second line.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "node-actions-status"
                text: sheet.controller.statusWord
                color: sheet.controller.statusColor
                font.pixelSize: 12
            }
        }
        // The labels in one column, as wide as the longest needs (52 at least), the values beside
        // them.
        GridLayout {
            Layout.fillWidth: true
            flow: GridLayout.TopToBottom
            rows: 4
            rowSpacing: 10
            columnSpacing: 8

            Repeater {
                model: sheet.controller.details

                delegate: NodeDetail {
                    required property var modelData

                    objectName: "node-detail-" + modelData.key
                    Layout.alignment: Qt.AlignTop
                    text: modelData.label
                    color: "#91A1C6"
                }
            }
            Repeater {
                model: sheet.controller.details

                delegate: NodeDetail {
                    required property var modelData

                    objectName: "node-detail-" + modelData.key + "-value"
                    Layout.alignment: Qt.AlignTop
                    value: true
                    text: modelData.value
                    color: "#F2F6FF"
                }
            }
        }
        PlainLabel {
            objectName: "node-actions-probe-note"
            Layout.fillWidth: true
            visible: text.length > 0
            text: sheet.controller.probeNote
            color: "#83D7FF"
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        PlainLabel {
            objectName: "node-actions-probe-error"
            Layout.fillWidth: true
            visible: text.length > 0
            text: sheet.controller.probeError
            color: "#FFB977"
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        // The two buttons side by side while both labels fit half the row on one line, else one
        // above the other.
        GridLayout {
            id: actions

            readonly property bool sideBySide:
                Math.max(probe.implicitWidth, connectButton.implicitWidth) <= (actions.width - actions.columnSpacing) / 2

            objectName: "node-actions-buttons"
            Layout.fillWidth: true
            Layout.topMargin: 4
            columns: actions.sideBySide ? 2 : 1
            columnSpacing: 12
            rowSpacing: 10

            SecondaryButton {
                id: probe

                objectName: "node-actions-probe-button"
                labelKey: "node-actions-probe-label"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                enabled: sheet.controller.probeEnabled
                text: sheet.controller.probeLabel
                iconPath: "tarvo/app/icons/screens/radar.svg"
                onClicked: sheet.controller.probe()
            }
            PrimaryButton {
                id: connectButton

                objectName: "node-actions-connect-button"
                labelKey: "node-actions-connect-label"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                enabled: sheet.controller.connectEnabled
                text: sheet.controller.connectLabel
                iconPath: "tarvo/app/icons/screens/" + sheet.controller.connectIcon + ".svg"
                onClicked: sheet.controller.connectNode()
            }
        }
    }
}
