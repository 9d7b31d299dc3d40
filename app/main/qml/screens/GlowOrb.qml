import QtQuick
import Tarvo.Screens
import Qt5Compat.GraphicalEffects

// A circle filled with a radial fade from its colour at 28 % opacity to transparent; it ignores
// input.
RadialGradient {
    id: orb

    required property color glowColor
    required property real diameter

    width: orb.diameter
    height: orb.diameter
    horizontalRadius: orb.diameter / 2
    verticalRadius: orb.diameter / 2
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.rgba(orb.glowColor.r, orb.glowColor.g, orb.glowColor.b, 0.28) }
        GradientStop { position: 1; color: "transparent" }
    }
}
