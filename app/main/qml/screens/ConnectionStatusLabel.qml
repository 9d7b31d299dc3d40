import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// The pill above the button of the full home view: a status dot and the state text in the state
// colour, on that colour at 10 % with an outline at 22 %.
Rectangle {
    id: pill

    required property string text
    required property color stateColor
    required property bool pulsing

    objectName: "home-status-label"
    implicitWidth: row.implicitWidth + 28
    implicitHeight: 30
    radius: height / 2
    color: Qt.rgba(pill.stateColor.r, pill.stateColor.g, pill.stateColor.b, 0.10)
    border.color: Qt.rgba(pill.stateColor.r, pill.stateColor.g, pill.stateColor.b, 0.22)

    Behavior on color { ColorAnimation { duration: 250 } }
    Behavior on implicitWidth { NumberAnimation { duration: 250 } }

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 8

        StatusDot {
            anchors.verticalCenter: parent.verticalCenter
            dotColor: pill.stateColor
            pulsing: pill.pulsing
        }
        PlainLabel {
            objectName: "home-status-text"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.text
            color: pill.stateColor
            font.pixelSize: 13
            font.bold: true
        }
    }
}
