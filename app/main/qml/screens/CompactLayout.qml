import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// The main window's frame on its background: the brand bar (with the bell while signed in, and a
// line below it), the section's content in a column at most 470 pixels wide, the version label
// above the bar in the home section, and the bottom bar. Escape and the mouse's back button are its
// back action.
AuroraBackground {
    id: root

    required property CompactLayoutController controller

    Shortcut {
        sequences: ["Esc", StandardKey.Back]
        // Hidden under the sign-in gate's screens, the frame leaves back requests to them.
        enabled: root.visible
        onActivated: root.controller.back()
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: root.controller.back()
    }
    Item {
        id: brandBar

        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 470)
        height: 42

        BrandMark {
            anchors.centerIn: parent
        }
        // The line between the bar and the content that scrolls below it.
        Rectangle {
            objectName: "compact-layout-bar-divider"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: "#1FFFFFFF"
        }
        // Made while signed in only, and loaded by its address: a start signed out does not load it.
        Loader {
            active: root.controller.bellShown
            visible: active
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            Component.onCompleted: setSource(Qt.resolvedUrl("NotificationBellButton.qml"),
                                             {"frame": root.controller})
        }
    }
    Loader {
        id: section

        objectName: "compact-layout-content"
        property QtObject current: root.controller.content

        anchors.top: brandBar.bottom
        anchors.bottom: bottomBar.top
        // In the home section the content ends above the version label, so no card lies under it.
        anchors.bottomMargin: versionLabel.visible ? 36 : 0
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 470)
        onCurrentChanged: setSource(root.controller.contentView, {"controller": section.current})
        Component.onCompleted: setSource(root.controller.contentView, {"controller": section.current})
    }
    AppVersionLabel {
        id: versionLabel

        visible: root.controller.homeSelected
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: bottomBar.top
        anchors.verticalCenterOffset: -24
        text: root.controller.versionLabel
    }
    AppBottomNavigation {
        id: bottomBar

        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 470)
        frame: root.controller
    }
}
