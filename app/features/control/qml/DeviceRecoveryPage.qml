import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The device page in recovery mode over the shell.
Pane {
    required property QtObject controller

    objectName: "device-recovery-page"
    Material.background: Material.color(Material.Grey, Material.Shade900)
}
