import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Controls.Material
import Qt5Compat.GraphicalEffects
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

    // The burst and the icon's glow are made when first shown (never on a disconnected start),
    // then kept for the next connect.
    Loader {
        anchors.centerIn: parent
        visible: root.controller.connected && root.success < 1
        active: visible || status === Loader.Ready
        sourceComponent: ConnectionSuccessBurst {
            objectName: "home-connection-burst"
            progress: root.success
            ringColor: root.green
        }
    }
    Item {
        id: halo

        visible: root.controller.connected
        anchors.centerIn: parent
        width: 222 + 28 * root.p
        height: width

        RectangularGlow {
            anchors.fill: parent
            glowRadius: 28 + 24 * root.p
            spread: (5 + 7 * root.p) / (28 + 24 * root.p)
            cornerRadius: halo.width / 2 + glowRadius
            color: root.green
            opacity: 0.18 - 0.10 * root.p
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.color: root.green
            opacity: 0.26 - 0.18 * root.p
        }
    }
    RectangularGlow {
        anchors.fill: face
        glowRadius: root.controller.connected ? 62 + 22 * root.p : 54
        spread: root.controller.connected ? (10 + 5 * root.p) / glowRadius : 8 / 54
        cornerRadius: face.radius + glowRadius
        color: root.controller.accent
        opacity: root.controller.connected ? 0.26 + 0.16 * root.p : 0.2

        Behavior on glowRadius { NumberAnimation { duration: 500 } }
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

            RadialGradient {
                anchors.fill: parent
                anchors.margins: 3
                source: Rectangle {
                    width: ring.width - 6
                    height: ring.height - 6
                    radius: width / 2
                }
                gradient: Gradient {
                    GradientStop {
                        position: 0
                        color: root.controller.connected ? Qt.rgba(0.396, 0.91, 0.718, 0.72) : Qt.rgba(0.298, 0.502, 1, 0.72)
                    }
                    GradientStop { position: 0.5; color: "#0A1A42" }
                }
            }
            Item {
                id: core

                anchors.fill: parent
                anchors.margins: 5 + 3

                RectangularGlow {
                    visible: root.controller.connected
                    anchors.fill: parent
                    glowRadius: 34 + 16 * root.p
                    spread: (1 + 3 * root.p) / glowRadius
                    cornerRadius: core.width / 2 + glowRadius
                    color: root.green
                    opacity: 0.30 + 0.16 * root.p
                }
                RadialGradient {
                    anchors.fill: parent
                    horizontalOffset: -0.25 * core.width / 2
                    verticalOffset: -0.35 * core.height / 2
                    horizontalRadius: core.width
                    verticalRadius: core.height
                    source: Rectangle {
                        width: core.width
                        height: core.height
                        radius: width / 2
                    }
                    gradient: Gradient {
                        GradientStop { position: 0; color: root.controller.connected ? "#1E625D" : "#254EB2" }
                        GradientStop { position: 0.5; color: root.controller.connected ? "#09263B" : "#0A163A" }
                    }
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
                        Loader {
                            anchors.fill: powerIcon
                            visible: root.controller.connected
                            active: visible || status === Loader.Ready
                            sourceComponent: Glow {
                                objectName: "home-connection-glow"
                                source: powerIcon
                                radius: 20
                                samples: 41
                                scale: 1 + 0.2 * root.p
                                color: Qt.rgba(0.396, 0.91, 0.718, 0.92)
                            }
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
