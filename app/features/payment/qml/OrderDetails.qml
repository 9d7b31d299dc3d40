import QtQuick
import QtQuick.Layouts

// An order's amount, method and number in a framed panel.
PaymentSurface {
    required property var order
    required property var texts

    ColumnLayout {
        width: parent.width
        spacing: 10

        DetailRow {
            objectName: "payment-order-amount"
            Layout.fillWidth: true
            label: texts.payment_amount
            value: order.amount || ""
        }
        DetailRow {
            objectName: "payment-order-method"
            Layout.fillWidth: true
            label: texts.payment_method
            value: order.method || ""
        }
        DetailRow {
            objectName: "payment-order-number"
            Layout.fillWidth: true
            label: texts.payment_order
            value: order.number || ""
        }
    }
}
