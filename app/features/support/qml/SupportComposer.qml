import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens
import Tarvo.Support

// The composer: a field of one to five lines (Enter starts a new line) and the send button, which
// shows a spinner while a message is being sent. The field stays editable meanwhile.
RowLayout {
    id: composer

    required property SupportChatPage chat

    spacing: 8

    FontMetrics {
        id: metrics

        font: field.font
    }
    ScrollView {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.topMargin: 8
        Layout.bottomMargin: 12
        Layout.preferredHeight: Math.min(field.implicitHeight, metrics.lineSpacing * 5 + field.topPadding + field.bottomPadding)

        TextArea {
            id: field

            objectName: "support-composer"
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            text: composer.chat.composerText
            onTextChanged: composer.chat.composerText = field.text

            PlainLabel {
                x: field.leftPadding
                y: field.topPadding
                width: field.width - field.leftPadding - field.rightPadding
                visible: field.text === "" && !field.activeFocus
                text: composer.chat.texts.inputHint
                color: "#91A1C6"
                elide: Text.ElideRight
            }
        }
    }
    RoundButton {
        objectName: "support-send-button"
        Layout.rightMargin: 12
        Layout.alignment: Qt.AlignBottom
        Layout.bottomMargin: 12
        width: 48
        height: 48
        enabled: !composer.chat.sending
        Material.background: "#4C80FF"
        onClicked: composer.chat.send()

        AppIcon {
            anchors.centerIn: parent
            visible: !composer.chat.sending
            name: "arrow-up"
            size: 22
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 26
            height: 26
            visible: composer.chat.sending
            running: visible
        }
    }
}
