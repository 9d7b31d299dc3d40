import QtQuick
import QtQuick.Controls
import Tarvo.Devices

// The sign-in gate's screen, bottom to top: the application shell's view (given by the root
// view), the payment success overlay, the device page in recovery mode and the sign-in screen.
// While the sign-in screen or the device page is up, back requests (Escape, the back key, the
// mouse's back button) are the gate's.
Item {
    id: page

    required property QtObject gate
    required property string versionLabel
    // The shell's view: the bottom layer, never removed.
    default property alias shellView: shellLayer.data

    // Covered by the sign-in screen or the device page, the shell is hidden: its back shortcuts,
    // enabled only while shown, leave Escape to the gate.
    Item {
        id: shellLayer

        objectName: "control-gate-shell-layer"
        anchors.fill: parent
        visible: !page.gate.takesBack
    }

    PaymentSuccessOverlay {
        anchors.fill: parent
        overlay: page.gate.paymentOverlay
    }

    Loader {
        objectName: "control-gate-recovery-layer"
        anchors.fill: parent
        active: page.gate.recoveryPage !== null
        sourceComponent: DeviceManagementPage {
            controller: page.gate.recoveryPage
        }
    }

    ControlLoginPage {
        anchors.fill: parent
        visible: page.gate.signInVisible
        form: page.gate.loginForm
        versionLabel: page.versionLabel
    }

    Shortcut {
        sequences: ["Escape", StandardKey.Back]
        enabled: page.gate.takesBack
        onActivated: page.gate.back()
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        enabled: page.gate.takesBack
        onClicked: page.gate.back()
    }
}
