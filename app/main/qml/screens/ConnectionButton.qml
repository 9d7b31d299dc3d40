import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvo.Ui

// The round connect button in a 258-pixel square whose layers may reach beyond it: the success
// burst, the halo and the button's glow while connected, the ring, the core disc, and in the
// centre the power icon with its label or, while busy, a progress ring. The pulse and the burst
// are this view's own animation values; the controller says when they start and stop.
Item {
    id: root

    required property ConnectionButtonController controller
    property real pulse: 0
    property real success: 1
    readonly property real p: root.controller.connected ? root.pulse : 0
    readonly property color green: "#65E8B7"
    // 0 while disconnected, 1 while connected, and between the two for half a second after a change.
    property real linked: root.controller.connected ? 1 : 0

    Behavior on linked { NumberAnimation { duration: 500 } }

    // A round glow at the pulse's two ends, each drawn once, scaled to the glow's size of the moment
    // and cross-faded by the pulse: close to the glow drawn afresh each frame, at none of its cost.
    // A wide glow is smooth: half the screen's resolution draws it alike.
    component PulseGlow: Item {
        id: pair

        required property real size0
        required property real size1
        required property real glowRadius0
        required property real glowRadius1
        // The spread's reach in pixels, as the glow's share of it changes with its radius.
        required property real spreadPixels0
        required property real spreadPixels1
        required property real opacity0
        required property real opacity1
        required property color glowColor
        readonly property real size: pair.size0 + (pair.size1 - pair.size0) * root.p

        width: pair.size
        height: pair.size

        CardGlow {
            anchors.centerIn: parent
            width: pair.size0
            height: pair.size0
            scale: pair.size / pair.size0
            glowRadius: pair.glowRadius0
            spread: pair.spreadPixels0 / pair.glowRadius0
            cornerRadius: pair.size0 / 2 + pair.glowRadius0
            color: pair.glowColor
            opacity: (1 - root.p) * pair.opacity0
            pixelRatio: Screen.devicePixelRatio / 2
        }
        CardGlow {
            anchors.centerIn: parent
            width: pair.size1
            height: pair.size1
            scale: pair.size / pair.size1
            glowRadius: pair.glowRadius1
            spread: pair.spreadPixels1 / pair.glowRadius1
            cornerRadius: pair.size1 / 2 + pair.glowRadius1
            color: pair.glowColor
            opacity: root.p * pair.opacity1
            pixelRatio: Screen.devicePixelRatio / 2
        }
    }

    objectName: "home-connection-button"
    implicitWidth: 258
    implicitHeight: 258
    Accessible.role: Accessible.Button
    Accessible.name: root.controller.accessibleName
    Accessible.onPressAction: root.controller.press()

    SequentialAnimation on pulse {
        id: pulseAnimation

        running: root.controller.pulsing
        loops: Animation.Infinite

        NumberAnimation { from: 0; to: 1; duration: 1750 }
        NumberAnimation { from: 1; to: 0; duration: 1750 }
    }
    NumberAnimation {
        id: burstAnimation

        target: root
        property: "success"
        from: 0
        to: 1
        duration: 1200
    }
    Connections {
        target: root.controller

        function onBurstRestarted() { burstAnimation.restart() }
        function onBurstReset() {
            burstAnimation.stop()
            root.success = 0
            root.pulse = 0
        }
    }

    // The burst, the glows of the connected state and the icon's glow are made when first shown
    // (never on a disconnected start), then kept for the next connect. The burst and the icon's
    // glow are loaded by name: their effects are not loaded before a connect.
    ViewLoader {
        id: burst

        anchors.centerIn: parent
        visible: root.controller.connected && root.success < 1
        view: Qt.resolvedUrl("ConnectionSuccessBurst.qml")
        viewProperties: ({"objectName": "home-connection-burst", "progress": root.success, "ringColor": root.green})
    }
    Binding {
        when: burst.status === Loader.Ready
        target: burst.item
        property: "progress"
        value: root.success
    }
    Item {
        id: halo

        visible: root.controller.connected
        anchors.centerIn: parent
        width: 222 + 28 * root.p
        height: width

        Loader {
            anchors.centerIn: parent
            active: halo.visible || status === Loader.Ready
            sourceComponent: PulseGlow {
                size0: 222
                size1: 250
                glowRadius0: 28
                glowRadius1: 52
                spreadPixels0: 5
                spreadPixels1: 12
                opacity0: 0.18
                opacity1: 0.08
                glowColor: root.green
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: root.green
            opacity: 0.26 - 0.18 * root.p
        }
    }
    // The button's glow, disconnected and connected, cross-faded over half a second as the state
    // changes.
    CardGlow {
        anchors.fill: face
        visible: root.linked < 1
        glowRadius: 54
        spread: 8 / 54
        cornerRadius: face.radius + glowRadius
        color: root.controller.accent
        opacity: (1 - root.linked) * 0.2
        // Drawn before the first frame: at a quarter of the screen's resolution it looks the same
        // and costs a sixteenth.
        pixelRatio: Screen.devicePixelRatio / 4
    }
    Loader {
        anchors.centerIn: face
        visible: root.linked > 0
        active: visible || status === Loader.Ready
        opacity: root.linked
        sourceComponent: PulseGlow {
            size0: face.width
            size1: face.width
            glowRadius0: 62
            glowRadius1: 84
            spreadPixels0: 10
            spreadPixels1: 15
            opacity0: 0.26
            opacity1: 0.42
            glowColor: root.controller.accent
        }
    }
    Rectangle {
        id: face

        anchors.centerIn: parent
        width: 224
        height: 224
        radius: width / 2
        color: "transparent"
        border.width: root.controller.connected ? 2 : 1
        border.color: Qt.rgba(root.controller.accent.r, root.controller.accent.g, root.controller.accent.b,
                              root.controller.connected ? 0.58 + 0.22 * root.p : 0.15)

        Behavior on border.color { ColorAnimation { duration: 500 } }

        Rectangle {
            id: ring

            anchors.fill: parent
            anchors.margins: 18
            radius: width / 2
            border.width: 3
            border.color: Qt.rgba(root.controller.accent.r, root.controller.accent.g, root.controller.accent.b, 0.88)
            gradient: null
            color: "#0A1A42"

            RadialFade {
                anchors.fill: parent
                anchors.margins: 3
                round: true
                innerColor: root.controller.connected ? Qt.rgba(0.396, 0.91, 0.718, 0.72) : Qt.rgba(0.298, 0.502, 1, 0.72)
                outerPosition: 0.5
                outerColor: "#0A1A42"
            }
            Item {
                id: core

                anchors.fill: parent
                anchors.margins: 5 + 3

                Loader {
                    anchors.centerIn: parent
                    visible: root.controller.connected
                    active: visible || status === Loader.Ready
                    sourceComponent: PulseGlow {
                        size0: core.width
                        size1: core.width
                        glowRadius0: 34
                        glowRadius1: 50
                        spreadPixels0: 1
                        spreadPixels1: 4
                        opacity0: 0.30
                        opacity1: 0.46
                        glowColor: root.green
                    }
                }
                RadialFade {
                    anchors.fill: parent
                    // Lit from above left, as a quarter and a third of the half sides.
                    centre: Qt.point(0.5 - 0.25 / 2, 0.5 - 0.35 / 2)
                    round: true
                    innerColor: root.controller.connected ? "#1E625D" : "#254EB2"
                    outerPosition: 0.5
                    outerColor: root.controller.connected ? "#09263B" : "#0A163A"
                }
                Rectangle {
                    anchors.fill: parent
                    radius: width / 2
                    color: "transparent"
                    border.color: root.controller.connected ? Qt.rgba(0.396, 0.91, 0.718, 0.54) : Qt.rgba(1, 1, 1, 0.25)
                }
                BusyIndicator {
                    objectName: "home-connection-progress"
                    visible: root.controller.busy
                    running: root.controller.busy
                    anchors.centerIn: parent
                    width: 43
                    height: 43
                    padding: 0
                    Material.accent: "#FFFFFF"
                }
                Column {
                    visible: !root.controller.busy
                    anchors.centerIn: parent
                    spacing: 9

                    Item {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 67
                        height: 67

                        // The glow's blur stays fixed: a new blur radius builds a new shader, which
                        // would cost every pulse frame. Its reach follows the pulse by scale.
                        ViewLoader {
                            anchors.fill: powerIcon
                            visible: root.controller.connected
                            scale: 1 + 0.2 * root.p
                            view: Qt.resolvedUrl("ConnectionIconGlow.qml")
                            viewProperties: ({"glyph": powerIcon})
                        }
                        AppIcon {
                            id: powerIcon

                            anchors.fill: parent
                            name: "power"
                            size: 67
                            color: root.controller.connected ? "#D8FFF0" : Qt.rgba(1, 1, 1, 0.94)
                        }
                    }
                    PlainLabel {
                        objectName: "home-connection-label"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: root.controller.label
                        font.bold: true
                        font.pixelSize: 15
                        color: root.controller.connected ? "#E2FFF4" : "#FFFFFF"
                    }
                }
            }
        }
    }
    MouseArea {
        anchors.centerIn: parent
        width: face.width
        height: face.height
        enabled: !root.controller.busy
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.controller.press()
    }
}
