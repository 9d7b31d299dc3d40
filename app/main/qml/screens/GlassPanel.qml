import QtQuick
import Tarvo.Screens
import Tarvo.Ui
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// The card surface: a rounded translucent dark panel with a faint border and a soft shadow, the
// caller's inner spacing inside. With `tappable` the whole card answers a press with an ink ripple
// clipped to its rounded shape; without it the card does not react.
Item {
    id: panel

    default property alias content: holder.data
    property real padding: 16
    property bool tappable: false

    signal tapped()

    implicitWidth: holder.childrenRect.width + 2 * panel.padding
    implicitHeight: holder.childrenRect.height + 2 * panel.padding

    Behavior on padding { NumberAnimation { duration: 180 } }

    // The card's fill and border over its soft shadow, in one picture that every card of a size
    // shares: each card is drawn once, in the same batch as the others.
    CardGlow {
        id: surface

        anchors.fill: parent
        glowRadius: 10
        spread: 0.1
        color: "#40000000"
        cornerRadius: surface.radius + glowRadius
        radius: 20
        fill: "#B3101B38"
        borderColor: "#24FFFFFF"
        borderWidth: 1
    }
    // The ripple clips itself to the card's rounded shape: no layer or mask per card, so a long
    // list of cards draws without offscreen passes.
    Ripple {
        anchors.fill: parent
        visible: panel.tappable
        clip: true
        clipRadius: surface.radius
        pressed: touch.pressed
        anchor: touch
        active: touch.pressed || touch.containsMouse
        color: "#1FFFFFFF"
    }
    MouseArea {
        id: touch

        anchors.fill: parent
        enabled: panel.tappable
        hoverEnabled: panel.tappable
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
