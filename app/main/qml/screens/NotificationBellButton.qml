import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import Tarvo.Ui

// The bell of the brand bar: a 42-pixel target with the unread count's badge at its top right
// ("99+" from 100 on), none at 0.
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
        // Inside the bell's target, clear of the bar's top edge.
        UnreadBadge {
            objectName: "notification-badge"
            visible: bell.unreadCount > 0
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.topMargin: 3
            count: bell.unreadCount
        }
    }
    background: Rectangle {
        radius: 14
        color: bell.hovered ? "#1AFFFFFF" : "transparent"
    }
}
