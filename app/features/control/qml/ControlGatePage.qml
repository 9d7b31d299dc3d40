import QtQuick
import QtQuick.Controls
import Tarvo.Ui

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

    // The overlay and the sign-in screen are made when first shown, then kept: the first frame
    // pays for neither. (A loader's status is Ready once it has made its item.)
    ViewLoader {
        id: paymentOverlay

        objectName: "payment-success-overlay"
        anchors.fill: parent
        visible: page.gate.paymentOverlay.shown
        active: page.gate.paymentOverlay.shown || status === Loader.Ready
        view: Qt.resolvedUrl("PaymentSuccessOverlay.qml")
        viewProperties: ({"overlay": page.gate.paymentOverlay})
    }

    // The device page is loaded by its address, so it is compiled only when recovery needs it.
    Loader {
        id: recovery

        property QtObject current: page.gate.recoveryPage

        objectName: "control-gate-recovery-layer"
        anchors.fill: parent
        onCurrentChanged: load()
        Component.onCompleted: load()

        function load() {
            if (current === null) {
                source = "";
            } else {
                setSource("qrc:/qt/qml/Tarvo/Devices/DeviceManagementPage.qml", {"controller": current});
            }
        }
    }

    ViewLoader {
        id: signIn

        objectName: "control-login-page"
        anchors.fill: parent
        visible: page.gate.signInVisible
        active: page.gate.signInVisible || status === Loader.Ready
        view: Qt.resolvedUrl("ControlLoginPage.qml")
        viewProperties: ({"form": page.gate.loginForm, "versionLabel": page.versionLabel})

        Binding {
            target: signIn.item
            when: signIn.item !== null
            property: "versionLabel"
            value: page.versionLabel
        }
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
