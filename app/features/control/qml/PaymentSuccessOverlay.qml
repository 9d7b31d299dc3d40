import QtQuick
import QtQuick.Controls
import Tarvo.Ui

// Covers the whole window once a pending payment went through: the shared result view with a
// check, "Payment successful", the days added, the new end of the membership, and the button back
// to the account, as the payment page shows its own success.
Pane {
    id: root

    required property QtObject overlay

    objectName: "payment-success-overlay"
    visible: overlay.shown
    padding: 0
    background: Rectangle {
        color: "#0A1430"
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
    }

    ResultState {
        anchors.fill: parent
        iconSource: "qrc:/tarvo/app/icons/screens/check.svg"
        iconKey: "payment-success-icon"
        accent: "#65E8B7"
        title: root.overlay.title
        titleKey: "payment-success-title"
        message: root.overlay.daysText
        messageKey: "payment-success-days"
        detail: root.overlay.allowedUntilText !== "" ? until : null
        primaryLabel: root.overlay.backLabel
        primaryKey: "payment-back-account-button"
        onPrimaryPressed: root.overlay.dismiss()

        Component {
            id: until

            PlainLabel {
                objectName: "payment-success-until"
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.overlay.allowedUntilText
                color: "#C4CEE6"
            }
        }
    }
}
