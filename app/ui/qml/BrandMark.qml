import QtQuick
import Qt5Compat.GraphicalEffects
import Tarvo.Ui

// The application icon with a soft blue glow, and the wordmark.
Row {
    spacing: 10

    Item {
        width: 30
        height: 30
        anchors.verticalCenter: parent.verticalCenter

        RectangularGlow {
            anchors.fill: parent
            glowRadius: 8
            spread: 0.2
            color: "#664C80FF"
            cornerRadius: 17
        }
        Image {
            id: appIcon

            anchors.fill: parent
            source: "image://asset/tarvo/app/assets/branding/tarvo-app-icon.png"
            sourceSize: Qt.size(60, 60)
            layer.enabled: true
            layer.effect: OpacityMask {
                maskSource: Rectangle {
                    width: appIcon.width
                    height: appIcon.height
                    radius: 9
                }
            }
        }
    }
    PlainLabel {
        anchors.verticalCenter: parent.verticalCenter
        text: "TARVO"
        font.bold: true
        font.pixelSize: 17
        font.letterSpacing: 4
        color: "#F2F6FF"
    }
}
