import QtQuick
import Tarvo.Ui

// The application icon with a soft blue glow, and the wordmark.
Row {
    spacing: 10

    Item {
        width: 30
        height: 30
        anchors.verticalCenter: parent.verticalCenter

        CardGlow {
            anchors.fill: parent
            glowRadius: 8
            spread: 0.2
            color: "#664C80FF"
            cornerRadius: 17
        }
        Image {
            anchors.fill: parent
            // Corners of 9 units on its 30.
            source: "image://asset/tarvo/app/assets/branding/tarvo-app-icon.png?corner=0.3"
            sourceSize: Qt.size(60, 60)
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
