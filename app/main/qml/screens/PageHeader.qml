import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// A page title in large bold type, with an optional action at the top right.
RowLayout {
    id: header

    required property string title
    default property alias action: actionSlot.data

    spacing: 12

    PlainLabel {
        Layout.fillWidth: true
        text: header.title
        font.pixelSize: 26
        font.bold: true
        elide: Text.ElideRight
        color: "#F2F6FF"
    }
    Item {
        id: actionSlot

        Layout.alignment: Qt.AlignTop | Qt.AlignRight
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}
