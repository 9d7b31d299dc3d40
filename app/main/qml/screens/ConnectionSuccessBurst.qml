import QtQuick
import Tarvo.Screens
import Qt5Compat.GraphicalEffects

// Two rings that widen and fade out together as the progress runs from 0 to 1, the outer one
// faster.
Item {
    id: burst

    required property real progress
    required property color ringColor
    property real scaleFactor: 1
    readonly property real fade: Math.max(0, Math.min(1, 1 - burst.progress))

    Repeater {
        model: [1.0, 0.68]

        delegate: Item {
            id: ring

            required property real modelData
            readonly property real diameter: (226 + 135 * burst.progress * ring.modelData) * burst.scaleFactor

            anchors.centerIn: parent
            width: ring.diameter
            height: ring.diameter

            RectangularGlow {
                anchors.fill: parent
                glowRadius: 24 * burst.scaleFactor
                spread: 0.04 * burst.scaleFactor
                cornerRadius: ring.diameter / 2 + glowRadius
                color: burst.ringColor
                opacity: 0.26 * burst.fade
            }
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.width: 2
                border.color: burst.ringColor
                opacity: 0.72 * burst.fade
            }
        }
    }
}
