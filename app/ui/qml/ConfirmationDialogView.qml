import QtQuick
import Tarvo.Ui
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A question with a confirming and a cancelling button.
Pane {
    id: dialog

    required property ConfirmationDialog controller

    objectName: "confirmation-dialog"
    padding: 22
    Material.elevation: 8
    background: Rectangle {
        radius: 22
        color: "#111F42"
        border.color: "#2A4678"
    }

    ColumnLayout {
        width: parent.width
        spacing: 12

        PlainLabel {
            Layout.fillWidth: true
            text: dialog.controller.title
            font.pixelSize: 18
            font.bold: true
            wrapMode: Text.Wrap
        }
        PlainLabel {
            Layout.fillWidth: true
            text: dialog.controller.message
            color: "#C4CEE6"
            wrapMode: Text.Wrap
            // A message holding a very long outside text (a device's name) would push the buttons
            // out of the window.
            maximumLineCount: 6
            elide: Text.ElideRight
        }
        // Both buttons one height, the confirming one filled (in the danger tone when it removes
        // or ends something).
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: 4
            spacing: 8

            SecondaryButton {
                objectName: dialog.controller.cancelKey
                text: dialog.controller.cancelLabel
                onClicked: dialog.controller.cancelPressed()
            }
            PrimaryButton {
                objectName: dialog.controller.confirmKey
                tone: dialog.controller.destructive ? "#FF7B8B" : "#83D7FF"
                text: dialog.controller.confirmLabel
                onClicked: dialog.controller.confirmPressed()
            }
        }
    }
}
