import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Covers the whole window once a pending payment went through: a check, "Payment successful", the
// days added and the new end of the membership, and the button back to the account.
Pane {
    id: root

    required property QtObject overlay

    objectName: "payment-success-overlay"
    visible: overlay.shown
    background: Rectangle {
        color: "#0A1430"
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(root.width - 32, 470)
        spacing: 14

        Image {
            objectName: "payment-success-icon"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 72
            height: 72
            sourceSize: Qt.size(144, 144)
            source: "icons/notice-success.svg"
        }
        Label {
            objectName: "payment-success-title"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.overlay.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 24
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "payment-success-days"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.overlay.daysText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 16
        }
        Label {
            objectName: "payment-success-until"
            width: parent.width
            visible: text.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: root.overlay.allowedUntilText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            opacity: 0.8
        }
        Button {
            objectName: "payment-back-account-button"
            anchors.horizontalCenter: parent.horizontalCenter
            highlighted: true
            Material.foreground: "#0A1430"
            font.capitalization: Font.MixedCase
            font.weight: Font.DemiBold
            text: root.overlay.backLabel
            onClicked: root.overlay.dismiss()
        }
    }
}
