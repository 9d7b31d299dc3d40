import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects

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
            id: arrow

            anchors.centerIn: parent
            width: 20
            height: 20
            sourceSize: Qt.size(40, 40)
            source: "qrc:/qt/qml/Tarvo/Ui/icons/back.svg"
            visible: false
        }
        ColorOverlay {
            anchors.fill: arrow
            source: arrow
            color: "#F2F6FF"
            opacity: button.enabled ? 1 : 0.5
        }
    }
}
