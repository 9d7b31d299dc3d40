import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// The bottom sheet of route modes: a drag handle, the title and subtitle, one option per mode.
Rectangle {
    id: sheet

    required property RouteModePickerSheetController controller

    objectName: "home-route-sheet"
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
        spacing: 10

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
            text: sheet.controller.title
            font.pixelSize: 20
            font.bold: true
            color: "#F2F6FF"
            wrapMode: Text.Wrap
        }
        PlainLabel {
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            text: sheet.controller.subtitle
            color: "#91A1C6"
            wrapMode: Text.Wrap
        }
        Repeater {
            model: sheet.controller.options

            delegate: RouteModeOption {
                Layout.fillWidth: true
                onChosen: (mode) => sheet.controller.choose(mode)
            }
        }
    }
}
