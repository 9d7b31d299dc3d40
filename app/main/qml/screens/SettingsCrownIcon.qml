import QtQuick
import Tarvo.Screens
import QtQuick.Shapes

// The membership banner's crown: a closed outline and a base line, stroked 2 wide in the accent colour.
Shape {
    id: crown

    required property real size
    property color color: "#83D7FF"

    width: crown.size
    height: crown.size
    layer.enabled: true
    layer.samples: 4

    ShapePath {
        strokeColor: crown.color
        strokeWidth: 2
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin

        PathPolyline {
            path: [
                Qt.point(0.17 * crown.size, 0.70 * crown.size), Qt.point(0.08 * crown.size, 0.30 * crown.size),
                Qt.point(0.37 * crown.size, 0.49 * crown.size), Qt.point(0.50 * crown.size, 0.16 * crown.size),
                Qt.point(0.64 * crown.size, 0.49 * crown.size), Qt.point(0.92 * crown.size, 0.30 * crown.size),
                Qt.point(0.83 * crown.size, 0.70 * crown.size), Qt.point(0.17 * crown.size, 0.70 * crown.size)
            ]
        }
    }
    ShapePath {
        strokeColor: crown.color
        strokeWidth: 2
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap

        startX: 0.20 * crown.size
        startY: 0.82 * crown.size
        PathLine { x: 0.80 * crown.size; y: 0.82 * crown.size }
    }
}
