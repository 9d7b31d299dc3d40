import QtQuick
import Tarvo.Screens

// A small filled circle. Its value runs up and down without end from its creation; only while
// `pulsing` does it fade the dot, so a dot that starts pulsing later is already in phase.
Rectangle {
    id: dot

    required property color dotColor
    required property bool pulsing
    property real diameter: 7
    property real value: 0

    width: dot.diameter
    height: dot.diameter
    radius: dot.diameter / 2
    color: dot.dotColor
    opacity: dot.pulsing ? 0.55 + 0.45 * dot.value : 1

    SequentialAnimation on value {
        running: true
        loops: Animation.Infinite

        NumberAnimation { from: 0; to: 1; duration: 900 }
        NumberAnimation { from: 1; to: 0; duration: 900 }
    }
}
