import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens
import Tarvo.Support

// A conversation without messages: the agent in a circle, the title and hint, and two prepared
// questions side by side (wrapping when narrow).
Column {
    id: empty

    required property SupportChatPage chat

    objectName: "support-empty-state"
    spacing: 12
    topPadding: 24

    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 72
        height: 72
        radius: 36
        color: Qt.rgba(0.298, 0.502, 1, 0.18)

        AppIcon {
            anchors.centerIn: parent
            name: "support-agent"
            color: "#83D7FF"
            size: 36
        }
    }
    PlainLabel {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: empty.chat.texts.emptyTitle
        font.pixelSize: 20
        font.bold: true
        color: "#F2F6FF"
        wrapMode: Text.Wrap
    }
    PlainLabel {
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        text: empty.chat.texts.emptyHint
        color: "#91A1C6"
        wrapMode: Text.Wrap
    }
    Flow {
        width: parent.width
        spacing: 8

        SupportButton {
            objectName: "support-quick-connection"
            width: Math.min(implicitWidth, parent.width)
            kind: "secondary"
            text: empty.chat.texts.quickConnection
            iconName: "speech"
            onClicked: empty.chat.sendQuick("connection")
        }
        SupportButton {
            objectName: "support-quick-account"
            width: Math.min(implicitWidth, parent.width)
            kind: "secondary"
            text: empty.chat.texts.quickAccount
            iconName: "speech"
            onClicked: empty.chat.sendQuick("account")
        }
    }
}
