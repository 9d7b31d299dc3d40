import QtQuick
import QtQuick.Controls
import Tarvo.Ui

// The shell's values until the main screens show them: the product name, the connection state with
// the Connect toggle, the signed-in user, the node chooser, the unread counts, the language and the
// version label.
Item {
    id: page

    required property QtObject shell
    required property string versionLabel

    Column {
        anchors.centerIn: parent
        width: Math.min(page.width - 32, 470)
        spacing: 8

        Label {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Tarvo"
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
        Button {
            objectName: "shell-connect-button"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.shell.toggleText
            onClicked: page.shell.toggleConnection()
        }
        Label {
            objectName: "shell-user-label"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            visible: page.shell.signedIn
            text: page.shell.userName
            textFormat: Text.PlainText
        }
        Label {
            width: parent.width
            text: page.shell.nodesTitle + " · " + page.shell.nodeCount
            textFormat: Text.PlainText
            opacity: 0.7
        }
        ComboBox {
            objectName: "shell-node-chooser"
            width: parent.width
            enabled: page.shell.nodeCount > 0
            model: page.shell.nodeNames
            currentIndex: page.shell.selectedIndex
            onActivated: (index) => page.shell.chooseNode(index)
        }
        Label {
            objectName: "shell-counts-label"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "✉ " + page.shell.notificationUnreadCount + "   ☎ " + page.shell.supportUnreadCount
                  + "   " + page.shell.languageName
            textFormat: Text.PlainText
            opacity: 0.7
        }
        AppVersionLabel {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: page.versionLabel
        }
    }
}
