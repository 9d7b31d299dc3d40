import QtQuick
import Tarvo.Ui

// A status pill: its text in the status colour on the same colour at 14 % opacity.
Rectangle {
    required property var badge

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(badge.color.r, badge.color.g, badge.color.b, 0.14)

    PlainLabel {
        id: label

        objectName: parent.objectName === "" ? "" : parent.objectName + "-text"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 20)
        elide: Text.ElideRight
        text: parent.badge.text
        color: parent.badge.color
        font.pixelSize: 12
        font.bold: true
    }
}
