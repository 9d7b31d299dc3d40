import QtQuick
import QtQuick.Controls
import Tarvo.Ui

// The page of the stand-in shell: the product name, the connection state and the version label.
Item {
    id: page

    required property QtObject shell

    Column {
        anchors.centerIn: parent
        width: Math.min(page.width - 32, 470)
        spacing: 8

        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.shell.productName
            textFormat: Text.PlainText
            font.pixelSize: 40
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "shell-status-label"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.shell.statusText
            textFormat: Text.PlainText
            font.pixelSize: 18
        }
        AppVersionLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.shell.versionLabel
        }
    }
}
