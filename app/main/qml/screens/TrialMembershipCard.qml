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

        // The header; the buy button moves under the title when the line is too narrow for both.
        Item {
            id: header

            readonly property bool stacked: card.controller.running
                                            && 32 + titleMetrics.width + 10 + buyButton.implicitWidth > header.width
            readonly property real lineHeight: Math.max(titleLabel.implicitHeight, 22)

            Layout.fillWidth: true
            implicitHeight: header.stacked ? header.lineHeight + buyButton.implicitHeight
                                           : Math.max(header.lineHeight, buyButton.visible ? buyButton.implicitHeight : 0)

            TextMetrics {
                id: titleMetrics

                font: titleLabel.font
                text: titleLabel.text
            }
            AppIcon {
                y: (header.stacked ? header.lineHeight : header.height) / 2 - height / 2
                name: card.controller.running ? "clock" : "info"
                color: card.controller.running ? "#83D7FF" : "#FF8FB1"
                size: 22
            }
            PlainLabel {
                id: titleLabel

                objectName: "settings-trial-title"
                x: 32
                y: header.stacked ? 0 : (header.height - height) / 2
                width: header.stacked || !buyButton.visible ? header.width - 32
                                                            : header.width - 32 - 10 - buyButton.width
                text: card.controller.title
                color: "#F2F6FF"
                font.bold: true
                font.pixelSize: 18
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Button {
                id: buyButton

                objectName: card.controller.running ? "settings-trial-buy-button" : ""
                x: header.stacked ? 32 - leftPadding : header.width - width
                y: header.stacked ? header.lineHeight : (header.height - height) / 2
                width: Math.min(implicitWidth, header.width - (header.stacked ? 32 - leftPadding : 0))
                visible: card.controller.running
                flat: true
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
        PrimaryButton {
            objectName: card.controller.running ? "" : "settings-trial-buy-button"
            Layout.fillWidth: true
            Layout.topMargin: 4
            visible: !card.controller.running
            text: card.controller.buyText
            onClicked: card.controller.buyMembership()
        }
    }
}
