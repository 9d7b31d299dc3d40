import QtQuick
import Tarvo.Screens
import Tarvo.Ui
import QtQuick.Controls
import QtQuick.Layouts

// The download of an update over the whole window: no tap, back or Escape closes it. It fades in
// and follows the controller's progress.
Item {
    id: overlay

    required property UpdateProgressOverlayController controller

    objectName: "update-overlay"
    focus: true
    opacity: 0
    Component.onCompleted: overlay.opacity = 1
    Behavior on opacity {
        NumberAnimation {
            duration: 180
            easing.type: Easing.OutCubic
        }
    }
    // Claimed before the window's shortcuts see them, so that the frame's back does not act
    // under the overlay either.
    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape || event.matches(StandardKey.Back)
    Keys.onEscapePressed: event => event.accepted = true
    Keys.onBackPressed: event => event.accepted = true

    Rectangle {
        objectName: "update-overlay-background"
        anchors.fill: parent
        color: Qt.rgba(3 / 255, 8 / 255, 27 / 255, 0.97)

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
    }
    ColumnLayout {
        objectName: "update-overlay-panel"
        width: Math.min(overlay.width - 48, 420)
        anchors.centerIn: parent
        spacing: 14

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "system-update"
            size: 44
            color: "#83D7FF"
        }
        PlainLabel {
            objectName: "update-overlay-title"
            Layout.fillWidth: true
            text: overlay.controller.title
            font.pixelSize: 18
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        PlainLabel {
            objectName: "update-overlay-version"
            Layout.fillWidth: true
            text: overlay.controller.versionText
            color: "#C4CEE6"
            horizontalAlignment: Text.AlignHCenter
        }
        ProgressBar {
            objectName: "update-overlay-progress"
            Layout.fillWidth: true
            indeterminate: !overlay.controller.determinate
            value: overlay.controller.fraction
        }
        PlainLabel {
            objectName: "update-overlay-percent"
            Layout.fillWidth: true
            text: overlay.controller.progressText
            color: "#C4CEE6"
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
