import QtQuick
import QtQuick.Layouts
import Tarvo.Ui

// One line: the label at the left, small and muted, and the value at the right in bold.
RowLayout {
    required property string label
    required property string value

    spacing: 12

    PlainLabel {
        text: parent.label
        font.pixelSize: 13
        color: "#9FB0D6"
    }
    PlainLabel {
        objectName: parent.objectName === "" ? "" : parent.objectName + "-value"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignRight
        elide: Text.ElideMiddle
        text: parent.value
        font.bold: true
        color: "#F2F6FF"
    }
}
