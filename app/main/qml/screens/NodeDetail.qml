import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// One detail line of a node: the label in a fixed column, the value beside it.
RowLayout {
    id: detail

    required property string label
    required property string value

    spacing: 8

    PlainLabel {
        Layout.preferredWidth: 52
        Layout.alignment: Qt.AlignTop
        text: detail.label
        color: "#91A1C6"
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
    PlainLabel {
        objectName: "node-detail-value"
        Layout.fillWidth: true
        text: detail.value
        color: "#F2F6FF"
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
