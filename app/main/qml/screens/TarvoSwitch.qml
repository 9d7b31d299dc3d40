import QtQuick
import Tarvo.Screens
import QtQuick.Controls

// An on/off switch that shows `value` unchanged and reports a flip through `flipped`; it changes
// only when its owner hands it a new value. Without `interactive` it is disabled.
AbstractButton {
    id: control

    required property bool value
    property bool interactive: true

    signal flipped(bool value)

    enabled: control.interactive
    checkable: false
    hoverEnabled: true
    implicitWidth: 46
    implicitHeight: 26
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: control.value
    onClicked: control.flipped(!control.value)

    background: Rectangle {
        radius: height / 2
        color: control.value ? "#3D7BFF" : "#0D1733"
        border.color: control.value ? "#83D7FF" : "#2A3A66"
        opacity: control.enabled ? 1 : 0.45

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "#2683D7FF"
            visible: control.hovered
        }
    }
    contentItem: Item {
        // Placed from the control's own width, which holds from creation (the content item's width
        // is set only later, and the animation would fly the thumb in from outside the track).
        Rectangle {
            objectName: "tarvo-switch-thumb"
            width: 20
            height: 20
            radius: 10
            anchors.verticalCenter: parent.verticalCenter
            x: control.value ? control.availableWidth - width - 3 : 3
            color: control.enabled ? "#FFFFFF" : "#8E97AE"

            Behavior on x { NumberAnimation { duration: 140 } }
        }
    }
}
