import QtQuick
import QtQuick.Controls

// The 42-pixel rounded back button of every page's top bar.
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
        opacity: button.enabled ? 1 : 0.5
    }
    contentItem: Item {
        Image {
            anchors.centerIn: parent
            width: 20
            height: 20
            sourceSize: Qt.size(40, 40)
            source: "image://asset/qt/qml/Tarvo/Ui/icons/back.svg?color=%23F2F6FF"
            opacity: button.enabled ? 1 : 0.5
        }
    }
}
