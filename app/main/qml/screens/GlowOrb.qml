import QtQuick
import Tarvo.Ui

// A circle filled with a radial fade from its colour at 28 % opacity to transparent; it ignores
// input.
RadialFade {
    id: orb

    required property color glowColor
    required property real diameter

    width: orb.diameter
    height: orb.diameter
    relativeRadius: 0.5
    innerColor: Qt.rgba(orb.glowColor.r, orb.glowColor.g, orb.glowColor.b, 0.28)
    // The fade spans hundreds of pixels: at a quarter of the screen's resolution it looks the same.
    pixelRatio: Screen.devicePixelRatio / 4
}
