import QtQuick
import Tarvo.Screens
import QtQuick.Controls

// The 42-pixel rounded back button of a pushed page.
AbstractButton {
    id: button

    objectName: "secondary-page-back-button"
    implicitWidth: 42
    implicitHeight: 42
    hoverEnabled: true
    Accessible.role: Accessible.Button

    background: Rectangle {
        radius: 14
        color: button.hovered ? "#26FFFFFF" : "#14FFFFFF"
        border.color: "#1FFFFFFF"
    }
    contentItem: Item {
        AppIcon {
            anchors.centerIn: parent
            name: "back"
            color: "#F2F6FF"
            size: 20
        }
    }
}
