import QtQuick
import QtQuick.Controls
import Tarvo.Ui

// A round icon button of the page's bar, with a plain-text tooltip that also names it to screen
// readers.
ToolButton {
    id: button

    required property string tip

    implicitWidth: 44
    implicitHeight: 44
    icon.width: 22
    icon.height: 22
    icon.color: "#F2F6FF"
    Accessible.name: button.tip

    DevicePlainToolTip {
        visible: button.hovered && button.tip !== ""
        text: button.tip
    }
}
