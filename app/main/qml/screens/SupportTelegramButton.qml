import QtQuick
import Tarvo.Screens
import QtQuick.Controls

// The borderless messenger button of the support page's frame.
AbstractButton {
    id: button

    required property SupportTelegramButtonController controller

    objectName: "secondary-page-telegram-button"
    implicitWidth: 44
    implicitHeight: 44
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: button.controller.tooltip
    ToolTip.visible: button.hovered
    ToolTip.text: button.controller.tooltip
    onClicked: button.controller.press()

    background: Item {}
    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 26
            height: 26
            source: "qrc:/tarvo/app/assets/branding/telegram-logo.png"
            sourceSize: Qt.size(52, 52)
        }
    }
}
