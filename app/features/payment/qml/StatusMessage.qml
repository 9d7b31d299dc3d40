import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// Centred in the page: a large muted icon, the text below it and a filled button.
Item {
    id: message

    required property string icon
    required property string text
    required property string buttonLabel
    property string buttonKey: ""
    signal pressed

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        spacing: 16

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 56
            Layout.preferredHeight: 56
            sourceSize: Qt.size(112, 112)
            opacity: 0.6
            source: "qrc:/qt/qml/Tarvo/Payment/icons/" + message.icon + ".svg"
        }
        PlainLabel {
            objectName: message.objectName === "" ? "" : message.objectName + "-text"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: message.text
            color: "#C9D4EE"
        }
        PaymentButton {
            objectName: message.buttonKey
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.max(implicitWidth + 32, 160)
            text: message.buttonLabel
            onClicked: message.pressed()
        }
    }
}
