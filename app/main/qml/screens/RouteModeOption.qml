import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// One mode of the route picker: its icon tile, label and description, and a check when selected.
Rectangle {
    id: option

    required property var modelData
    readonly property color modeColor: option.modelData.color

    signal chosen(int mode)

    objectName: "home-route-option-" + option.modelData.key
    implicitHeight: row.implicitHeight + 28
    radius: 18
    color: option.modelData.selected
        ? Qt.rgba(option.modeColor.r, option.modeColor.g, option.modeColor.b, 0.14) : "#0F1A38"
    border.color: option.modelData.selected
        ? Qt.rgba(option.modeColor.r, option.modeColor.g, option.modeColor.b, 0.42) : "#1FFFFFFF"

    Behavior on color { ColorAnimation { duration: 160 } }
    Behavior on border.color { ColorAnimation { duration: 160 } }

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: 14
        spacing: 14

        Rectangle {
            Layout.preferredWidth: 42
            Layout.preferredHeight: 42
            radius: 13
            color: Qt.rgba(option.modeColor.r, option.modeColor.g, option.modeColor.b, 0.16)

            AppIcon {
                anchors.centerIn: parent
                name: option.modelData.icon
                color: option.modeColor
                size: 22
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 1 // the row gives the width, not the wrapped text
            spacing: 3

            PlainLabel {
                Layout.fillWidth: true
                text: option.modelData.label
                font.bold: true
                color: "#F2F6FF"
                wrapMode: Text.Wrap
            }
            PlainLabel {
                Layout.fillWidth: true
                text: option.modelData.description
                font.pixelSize: 12
                color: "#9AAACE"
                wrapMode: Text.Wrap
            }
        }
        AppIcon {
            name: option.modelData.selected ? "check-circle" : "radio-empty"
            color: option.modelData.selected ? option.modeColor : "#5D6B8E"
            size: 22
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: option.chosen(option.modelData.mode)
    }
}
