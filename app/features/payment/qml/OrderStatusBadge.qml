import QtQuick
import Tarvo.Ui

// A status pill: its text in the status colour on the same colour at 14 % opacity. Narrower than
// its text, the text goes on to a second line.
Rectangle {
    required property var badge

    implicitWidth: label.implicitWidth + 20
    implicitHeight: label.height + 8
    radius: Math.min(height / 2, 12)
    color: Qt.rgba(badge.color.r, badge.color.g, badge.color.b, 0.14)

    PlainLabel {
        id: label

        objectName: parent.objectName === "" ? "" : parent.objectName + "-text"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 20)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap // a status's key has no blanks
        maximumLineCount: 2
        text: parent.badge.text
        color: parent.badge.color
        font.pixelSize: 12
        font.bold: true
    }
}
