import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import Tarvo.Ui

// The bell of the brand bar: a 42-pixel target with the unread count at its top right ("99+" from
// 100 on), none at 0.
AbstractButton {
    id: bell

    required property int unreadCount
    required property string tooltip

    objectName: "notification-bell"
    implicitWidth: 42
    implicitHeight: 42
    hoverEnabled: true
    Accessible.name: bell.tooltip
    ToolTip.visible: bell.hovered
    ToolTip.text: bell.tooltip

    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: "bell"
            color: "#C4CEE6"
            size: 22
        }
        Rectangle {
            objectName: "notification-badge"
            visible: bell.unreadCount > 0
            anchors.right: parent.right
            anchors.top: parent.top
            width: Math.max(17, count.implicitWidth + 8)
            height: 17
            radius: height / 2
            color: "#FF7B8B"

            PlainLabel {
                id: count

                objectName: "notification-badge-text"
                anchors.centerIn: parent
                text: UnreadCount.text(bell.unreadCount)
                color: "#FFFFFF"
                font.pixelSize: 10
                font.bold: true
            }
        }
    }
    background: Rectangle {
        radius: 14
        color: bell.hovered ? "#1AFFFFFF" : "transparent"
    }
}
