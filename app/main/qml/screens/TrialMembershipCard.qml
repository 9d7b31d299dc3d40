import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui

// The trial of the account: while it runs the end date, the data left with a bar and the data
// used; once it has ended why, and the purchase of a membership.
Rectangle {
    id: card

    required property TrialMembershipCardController controller

    objectName: "settings-trial-card"
    implicitHeight: column.implicitHeight + 36
    radius: 20
    color: "#E6101B38"
    border.color: "#24FFFFFF"

    ColumnLayout {
        id: column

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 18
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 10

            AppIcon {
                name: card.controller.running ? "clock" : "info"
                color: card.controller.running ? "#83D7FF" : "#FF8FB1"
                size: 22
            }
            PlainLabel {
                objectName: "settings-trial-title"
                Layout.fillWidth: true
                text: card.controller.title
                color: "#F2F6FF"
                font.bold: true
                font.pixelSize: 18
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Button {
                objectName: card.controller.running ? "settings-trial-buy-button" : ""
                visible: card.controller.running
                flat: true
                Layout.maximumWidth: card.width * 0.5
                onClicked: card.controller.buyMembership()

                contentItem: PlainLabel {
                    text: card.controller.buyText
                    color: "#83D7FF"
                    font.bold: true
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        PlainLabel {
            objectName: "settings-trial-valid-until"
            Layout.fillWidth: true
            visible: card.controller.running
            text: card.controller.validUntil
            color: "#91A1C6"
            elide: Text.ElideRight
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.topMargin: 2
            Layout.bottomMargin: 2
            visible: card.controller.running
            implicitHeight: 1
            color: "#24FFFFFF"
        }
        PlainLabel {
            Layout.fillWidth: true
            visible: card.controller.running
            text: card.controller.remainingCaption
            color: "#91A1C6"
            elide: Text.ElideRight
        }
        PlainLabel {
            objectName: "settings-trial-amounts"
            Layout.fillWidth: true
            visible: card.controller.running
            text: card.controller.amounts
            color: "#F2F6FF"
            font.bold: true
            font.pixelSize: 22
            elide: Text.ElideRight
        }
        Rectangle {
            id: track

            Layout.fillWidth: true
            visible: card.controller.running
            implicitHeight: 8
            radius: 4
            color: "#1AFFFFFF"

            Rectangle {
                objectName: "settings-trial-bar"
                width: track.width * card.controller.remainingShare
                height: parent.height
                radius: parent.radius
                color: "#65E8B7"
            }
        }
        PlainLabel {
            objectName: "settings-trial-usage"
            Layout.fillWidth: true
            visible: card.controller.running
            text: card.controller.usage
            color: "#91A1C6"
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
        PlainLabel {
            objectName: "settings-trial-ended-text"
            Layout.fillWidth: true
            visible: !card.controller.running
            text: card.controller.endedText
            color: "#C4CEE6"
            wrapMode: Text.Wrap
        }
        Button {
            objectName: card.controller.running ? "" : "settings-trial-buy-button"
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: !card.controller.running
            highlighted: true
            Material.accent: "#83D7FF"
            implicitHeight: 46
            onClicked: card.controller.buyMembership()

            contentItem: PlainLabel {
                text: card.controller.buyText
                color: "#0A1230"
                font.bold: true
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
