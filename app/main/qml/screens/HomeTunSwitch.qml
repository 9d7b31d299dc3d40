import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import Tarvo.Ui

// The "TUN" row of the home screen: a lock-shield icon, the fixed text and the switch, green when
// on; a flip asks the shell, and the switch shows the shell's mode until it changes. Loaded by the
// home page while signed in.
Row {
    id: row

    required property HomePageController controller
    readonly property bool tunEnabled: row.controller.tunEnabled
    readonly property string tooltip: row.controller.tunTooltip

    spacing: 8

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered
    ToolTip.text: row.tooltip

    AppIcon {
        anchors.verticalCenter: parent.verticalCenter
        name: "lock-shield"
        size: 18
        color: row.tunEnabled ? "#65E8B7" : "#91A1C6"
    }
    PlainLabel {
        anchors.verticalCenter: parent.verticalCenter
        text: "TUN"
        font.bold: true
        color: row.tunEnabled ? "#65E8B7" : "#91A1C6"
    }
    TarvoSwitch {
        objectName: "home-tun-switch"
        anchors.verticalCenter: parent.verticalCenter
        value: row.tunEnabled
        onFlipped: (value) => row.controller.flipTun(value)
    }
}
