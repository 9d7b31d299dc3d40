import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import Tarvo.Ui

// The bell of the brand bar: a 42-pixel target with the unread count's badge at its top right
// ("99+" from 100 on), none at 0. Loaded by the brand bar while signed in.
AbstractButton {
    id: bell

    required property CompactLayoutController frame
    readonly property int unreadCount: bell.frame.notificationUnreadCount
    readonly property string tooltip: bell.frame.bellTooltip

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
    onClicked: bell.frame.openNotifications()

    background: Rectangle {
        radius: 14
        color: bell.hovered ? "#1AFFFFFF" : "transparent"
    }
}
