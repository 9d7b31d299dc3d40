import QtQuick
import Tarvo.Screens
import QtQuick.Shapes

// The language row's globe: a circle, a flat ellipse through its centre as wide as the circle and
// a horizontal line through the centre, in round-capped strokes.
Shape {
    id: globe

    required property real size
    property color color: "#83D7FF"
    readonly property real centre: globe.size / 2

    width: globe.size
    height: globe.size
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeColor: globe.color
        strokeWidth: 0.06 * globe.size
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap

        PathAngleArc {
            centerX: globe.centre
            centerY: globe.centre
            radiusX: 0.389 * globe.size
            radiusY: 0.389 * globe.size
            startAngle: 0
            sweepAngle: 360
        }
    }
    ShapePath {
        strokeColor: globe.color
        strokeWidth: 0.06 * globe.size
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap

        PathAngleArc {
            centerX: globe.centre
            centerY: globe.centre
            radiusX: 0.389 * globe.size
            radiusY: 0.16 * globe.size
            startAngle: 0
            sweepAngle: 360
        }
    }
    ShapePath {
        strokeColor: globe.color
        strokeWidth: 0.06 * globe.size
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap

        startX: globe.centre - 0.377 * globe.size
        startY: globe.centre
        PathLine { x: globe.centre + 0.377 * globe.size; y: globe.centre }
    }
}
