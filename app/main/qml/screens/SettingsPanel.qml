import QtQuick
import Tarvo.Screens
import Tarvo.Ui
import Qt5Compat.GraphicalEffects

// The account screen's card: rounded, a dark diagonal gradient, a thin border and a soft shadow,
// the caller's padding inside. With `tappable` the whole card answers taps.
Item {
    id: panel

    default property alias content: holder.data
    property real padding: 16
    property real radius: 20
    property bool tappable: false

    signal tapped()

    implicitWidth: holder.childrenRect.width + 2 * panel.padding
    implicitHeight: holder.childrenRect.height + 2 * panel.padding

    CardGlow {
        anchors.fill: shape
        glowRadius: 10
        spread: 0.1
        color: "#40000000"
        cornerRadius: panel.radius + glowRadius
    }
    Rectangle {
        id: shape

        anchors.fill: parent
        radius: panel.radius
        visible: false
    }
    LinearGradient {
        anchors.fill: parent
        source: shape
        start: Qt.point(0, 0)
        end: Qt.point(width, height)
        gradient: Gradient {
            GradientStop { position: 0; color: "#F0172857" }
            GradientStop { position: 1; color: "#F00B1430" }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: panel.radius
        color: touch.pressed ? "#14FFFFFF" : "transparent"
        border.color: "#24FFFFFF"
        border.width: 1
    }
    MouseArea {
        id: touch

        anchors.fill: parent
        enabled: panel.tappable
        cursorShape: panel.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: panel.tapped()
    }
    Item {
        id: holder

        x: panel.padding
        y: panel.padding
        width: panel.width - 2 * panel.padding
        height: panel.height - 2 * panel.padding
    }
}
