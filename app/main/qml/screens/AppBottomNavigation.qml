import QtQuick
import Tarvo.Screens
import QtQuick.Layouts

// The bottom bar: home and account, equal widths, rounded top corners.
Item {
    id: bar

    required property CompactLayoutController frame

    objectName: "bottom-navigation"
    implicitHeight: 66

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: -24
        radius: 24
        color: "#E60A1230"
        border.color: "#1FFFFFFF"
    }
    RowLayout {
        anchors.fill: parent
        spacing: 0

        BottomNavigationItem {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            key: "home"
            icon: "house"
            label: bar.frame.homeLabel
            selected: bar.frame.homeSelected
            onTapped: bar.frame.selectHome()
        }
        BottomNavigationItem {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            key: "account"
            icon: "person"
            label: bar.frame.accountLabel
            selected: !bar.frame.homeSelected
            badgeCount: bar.frame.supportUnreadCount
            onTapped: bar.frame.selectAccount()
        }
    }
}
