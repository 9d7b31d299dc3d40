import QtQuick
import QtQuick.Layouts
import Tarvo.Ui

// A label in small muted type over a date in bold, green when highlighted.
ColumnLayout {
    required property string label
    required property string value
    property bool highlighted: false

    spacing: 2

    PlainLabel {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: parent.label
        font.pixelSize: 12
        color: "#9FB0D6"
    }
    PlainLabel {
        objectName: parent.objectName === "" ? "" : parent.objectName + "-value"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        text: parent.value
        font.bold: true
        font.pixelSize: 16
        color: parent.highlighted ? "#65E8B7" : "#F2F6FF"
    }
}
