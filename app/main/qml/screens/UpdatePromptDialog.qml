import QtQuick
import Tarvo.Screens
import Tarvo.Ui
import QtQuick.Controls
import QtQuick.Layouts

// The offer of a new release over the whole window: the title, the scrollable version, notes and
// size, and the buttons. A tap outside, back and Escape go to the controller, which ignores them
// for a mandatory update.
Item {
    id: prompt

    required property UpdatePromptController controller

    objectName: "update-prompt"
    focus: true
    // Claimed before the window's shortcuts see them, so that the frame's back does not act
    // under the prompt.
    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape || event.matches(StandardKey.Back)
    Keys.onPressed: event => {
        if (event.matches(StandardKey.Back)) {
            prompt.controller.dismiss()
            event.accepted = true
        }
    }
    Keys.onEscapePressed: prompt.controller.dismiss()
    Keys.onBackPressed: prompt.controller.dismiss()

    Rectangle {
        objectName: "update-prompt-backdrop"
        anchors.fill: parent
        color: "#a0040914"

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.BackButton
            onClicked: prompt.controller.dismiss()
        }
    }
    Pane {
        width: Math.min(prompt.width - 32, 470)
        height: Math.min(implicitHeight, prompt.height - 48)
        anchors.centerIn: parent
        padding: 22
        background: Rectangle {
            radius: 22
            color: "#111F42"
            border.color: "#2A4678"
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 12

            PlainLabel {
                objectName: "update-prompt-title"
                Layout.fillWidth: true
                text: prompt.controller.title
                font.pixelSize: 18
                font.bold: true
                wrapMode: Text.Wrap
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredHeight: body.implicitHeight
                clip: true

                PlainLabel {
                    id: body

                    objectName: "update-prompt-body"
                    width: prompt.width > 0 ? Math.min(prompt.width - 32, 470) - 44 : 0
                    text: prompt.controller.body
                    color: "#C4CEE6"
                    wrapMode: Text.Wrap
                    lineHeight: 1.45
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 8

                SecondaryButton {
                    objectName: "update-prompt-later"
                    visible: prompt.controller.dismissible
                    text: prompt.controller.laterText
                    onClicked: prompt.controller.later()
                }
                PrimaryButton {
                    objectName: "update-prompt-install"
                    text: prompt.controller.installText
                    onClicked: prompt.controller.install()
                }
            }
        }
    }
}
