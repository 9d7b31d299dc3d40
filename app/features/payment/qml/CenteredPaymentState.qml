import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// A result view: a scrolling column at most 470 wide with the icon in its accent colour on a tinted
// square, the title, the message, an optional detail view and notice, and up to three buttons. A
// button without an action is disabled.
Flickable {
    id: state

    required property string icon
    required property color accent
    required property string title
    required property string message
    property Component detail: null
    property string notice: ""
    required property string primaryLabel
    property string primaryKey: ""
    property bool primaryEnabled: true
    property string outlinedLabel: ""
    property string outlinedKey: ""
    property bool outlinedEnabled: true
    property string textLabel: ""
    property string textKey: ""
    signal primaryPressed
    signal outlinedPressed
    signal textPressed

    contentHeight: Math.max(column.implicitHeight + 48, height)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column

        width: Math.min(state.width - 32, 470)
        x: (state.width - width) / 2
        y: Math.max(24, (state.height - implicitHeight) / 2)
        spacing: 14

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            radius: 22
            color: Qt.rgba(state.accent.r, state.accent.g, state.accent.b, 0.16)

            Image {
                anchors.centerIn: parent
                width: 36
                height: 36
                sourceSize: Qt.size(72, 72)
                source: "qrc:/qt/qml/Tarvo/Payment/icons/" + state.icon + ".svg"
                layer.enabled: true
            }
            Rectangle {
                anchors.fill: parent
                radius: parent.radius
                color: "transparent"
                border.color: state.accent
                border.width: 1
                opacity: 0.5
            }
        }
        PlainLabel {
            objectName: "payment-state-title"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: state.title
            font.pixelSize: 22
            font.bold: true
            color: "#F2F6FF"
        }
        PlainLabel {
            objectName: "payment-state-message"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: state.message
            color: "#9FB0D6"
        }
        Loader {
            Layout.fillWidth: true
            sourceComponent: state.detail
            visible: state.detail !== null
        }
        PaymentNotice {
            objectName: "payment-state-notice"
            Layout.fillWidth: true
            visible: state.notice !== ""
            text: state.notice
        }
        PaymentButton {
            objectName: state.primaryKey
            Layout.fillWidth: true
            enabled: state.primaryEnabled
            text: state.primaryLabel
            onClicked: state.primaryPressed()
        }
        PaymentButton {
            objectName: state.outlinedKey
            Layout.fillWidth: true
            kind: "secondary"
            visible: state.outlinedLabel !== ""
            enabled: state.outlinedEnabled
            text: state.outlinedLabel
            onClicked: state.outlinedPressed()
        }
        PaymentButton {
            objectName: state.textKey
            Layout.fillWidth: true
            kind: "text"
            visible: state.textLabel !== ""
            text: state.textLabel
            onClicked: state.textPressed()
        }
    }
}
