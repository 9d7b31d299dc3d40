import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens
import Tarvo.Notifications

// One notification in full, at most 560 pixels wide: the pages' top bar with its title, the kind
// and time, the title, the whole body and the action button where one applies.
AuroraBackground {
    id: page

    required property NotificationDetailPage controller

    objectName: "notification-detail"

    PageTopBar {
        id: bar

        width: parent.width
        title: page.controller.barTitle
        onBack: page.controller.back()
    }
    Flickable {
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 560)
        contentHeight: details.height + 32
        clip: true

        ColumnLayout {
            id: details

            x: 20
            y: 12
            width: parent.width - 40
            spacing: 14

            RowLayout {
                Layout.fillWidth: true
                spacing: 10

                Rectangle {
                    width: 40
                    height: 40
                    radius: 12
                    color: Qt.rgba(page.controller.priorityColor.r, page.controller.priorityColor.g,
                                   page.controller.priorityColor.b, 0.12)

                    AppIcon {
                        anchors.centerIn: parent
                        name: page.controller.kindIcon
                        color: page.controller.priorityColor
                        size: 22
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.controller.kindText
                    font.bold: true
                    color: page.controller.priorityColor
                    elide: Text.ElideRight
                }
                PlainLabel {
                    objectName: "notification-detail-time"
                    text: page.controller.time
                    color: "#91A1C6"
                    font.pixelSize: 12
                }
            }
            PlainLabel {
                objectName: "notification-detail-title"
                Layout.fillWidth: true
                text: page.controller.title
                font.pixelSize: 22
                font.bold: true
                color: "#F2F6FF"
                wrapMode: Text.Wrap
            }
            PlainLabel {
                objectName: "notification-detail-body"
                Layout.fillWidth: true
                text: page.controller.body
                color: "#C4CEE6"
                wrapMode: Text.Wrap
            }
            PrimaryButton {
                objectName: "notification-detail-action"
                Layout.fillWidth: true
                visible: page.controller.actionShown
                text: page.controller.actionText
                onClicked: page.controller.pressAction()
            }
        }
    }
}
