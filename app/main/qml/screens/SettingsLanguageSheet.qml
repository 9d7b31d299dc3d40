import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// The bottom sheet of interface languages: a drag handle, the title and one option per language,
// the current one highlighted with a check mark.
Rectangle {
    id: sheet

    required property SettingsLanguageSheetController controller

    objectName: "settings-language-sheet"
    implicitHeight: column.implicitHeight + 48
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
        spacing: 6

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 38
            height: 4
            radius: 2
            color: "#91A1C6"
            opacity: 0.45
        }
        PlainLabel {
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 8
            text: sheet.controller.title
            font.pixelSize: 20
            font.bold: true
            color: "#F2F6FF"
            wrapMode: Text.Wrap
        }
        Repeater {
            model: sheet.controller.options

            delegate: Rectangle {
                id: option

                required property var modelData

                objectName: "settings-language-" + option.modelData.name
                Layout.fillWidth: true
                implicitHeight: 52
                radius: 16
                color: option.modelData.current ? "#2683D7FF" : "#0DFFFFFF"
                border.color: option.modelData.current ? "#8083D7FF" : "transparent"

                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: sheet.controller.choose(option.modelData.name)
                }
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16

                    PlainLabel {
                        Layout.fillWidth: true
                        text: option.modelData.label
                        font.pixelSize: 15
                        font.weight: option.modelData.current ? Font.Bold : Font.DemiBold
                        color: option.modelData.current ? "#F2F6FF" : "#91A1C6"
                        elide: Text.ElideRight
                    }
                    AppIcon {
                        objectName: option.modelData.current ? "settings-language-current" : ""
                        visible: option.modelData.current
                        name: "check"
                        color: "#83D7FF"
                        size: 20
                    }
                }
            }
        }
    }
}
