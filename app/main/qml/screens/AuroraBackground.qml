import QtQuick
import Tarvo.Screens

// The window background: a diagonal navy gradient with three large glow circles partly outside
// the window (upper middle, right edge, lower left); the content fills the window above them.
Item {
    id: background

    default property alias content: holder.data

    clip: true

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { position: 0; color: "#070D20" }
            GradientStop { position: 1; color: "#040814" }
        }
    }
    GlowOrb {
        glowColor: "#3F6BFF"
        diameter: 480
        x: background.width / 2 - 240
        y: -260
    }
    GlowOrb {
        glowColor: "#8A5CFF"
        diameter: 440
        x: background.width - 200
        y: background.height * 0.3
    }
    GlowOrb {
        glowColor: "#1C3FB8"
        diameter: 520
        x: -300
        y: background.height - 260
    }
    Item {
        id: holder

        anchors.fill: parent
    }
}
