import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// The bar of a payment page: back, the title and an optional trailing control.
RowLayout {
    id: bar

    required property string title
    property alias trailing: trailingSlot.data
    signal back

    spacing: 4

    ToolButton {
        objectName: "payment-back-button"
        Layout.preferredWidth: 44
        Layout.preferredHeight: 44
        icon.source: "qrc:/qt/qml/Tarvo/Payment/icons/back.svg"
        icon.color: "#F2F6FF"
        onClicked: bar.back()
    }
    PlainLabel {
        objectName: "payment-title"
        Layout.fillWidth: true
        text: bar.title
        font.pixelSize: 17
        font.bold: true
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        color: "#F2F6FF"
    }
    Item {
        id: trailingSlot

        Layout.preferredWidth: childrenRect.width
        Layout.preferredHeight: 44
    }
}
