import QtQuick
import QtQuick.Layouts
import Tarvo.Ui

// The membership end before and after a payment, the new one highlighted.
PaymentSurface {
    required property var order
    required property var texts

    RowLayout {
        width: parent.width
        spacing: 8

        DateValue {
            objectName: "payment-expiry-before"
            Layout.fillWidth: true
            label: texts.payment_before
            value: order.before || "—"
        }
        PlainLabel {
            text: "→"
            font.pixelSize: 20
            color: "#9FB0D6"
        }
        DateValue {
            objectName: "payment-expiry-after"
            Layout.fillWidth: true
            label: texts.payment_after
            value: order.after || "—"
            highlighted: true
        }
    }
}
