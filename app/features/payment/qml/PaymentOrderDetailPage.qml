import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Payment

// One order, at most 520 wide and scrolling: the badge, the details, status and creation time,
// the membership change of a paid order, the notice or the reconciliation error, and the actions
// its status allows.
Page {
    id: page

    required property PaymentOrderDetailPage controller
    readonly property var texts: controller.texts
    readonly property var order: controller.order

    objectName: "payment-order-detail-page"
    Material.theme: Material.Dark
    background: Rectangle {
        color: "#0A1430"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PaymentBar {
            Layout.fillWidth: true
            title: page.order.number
            onBack: page.controller.back()
        }
        Flickable {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: column.implicitHeight + 32
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            ColumnLayout {
                id: column

                y: 8
                width: Math.min(parent.width - 32, 520)
                x: (parent.width - width) / 2
                spacing: 12

                OrderStatusBadge {
                    objectName: "payment-order-badge"
                    Layout.alignment: Qt.AlignHCenter
                    badge: page.order.badge
                }
                OrderDetails {
                    Layout.fillWidth: true
                    order: page.order
                    texts: page.texts
                }
                PaymentSurface {
                    Layout.fillWidth: true

                    ColumnLayout {
                        width: parent.width
                        spacing: 10

                        DetailRow {
                            objectName: "payment-order-status"
                            Layout.fillWidth: true
                            label: page.texts.payment_status
                            value: page.order.status
                        }
                        DetailRow {
                            objectName: "payment-order-created"
                            Layout.fillWidth: true
                            label: page.texts.payment_created
                            value: page.order.created
                        }
                    }
                }
                ExpiryChange {
                    Layout.fillWidth: true
                    visible: page.order.expiryShown
                    order: page.order
                    texts: page.texts
                }
                PaymentNotice {
                    objectName: "payment-order-notice"
                    Layout.fillWidth: true
                    visible: page.controller.message !== ""
                    text: page.controller.message
                }
                PaymentNotice {
                    objectName: "payment-order-reconciliation"
                    Layout.fillWidth: true
                    visible: page.controller.reconciliationNotice !== ""
                    text: page.controller.reconciliationNotice
                }
                PaymentButton {
                    objectName: "payment-order-continue-button"
                    Layout.fillWidth: true
                    visible: page.controller.canContinue
                    text: page.texts.payment_continue_checkout
                    onClicked: page.controller.openCheckout()
                }
                PaymentButton {
                    objectName: "payment-order-check-button"
                    Layout.fillWidth: true
                    kind: "secondary"
                    visible: page.controller.canContinue
                    enabled: page.controller.checkEnabled
                    text: page.controller.checkText
                    onClicked: page.controller.startRound()
                }
                PaymentButton {
                    objectName: "payment-delete-order-button"
                    Layout.fillWidth: true
                    kind: "text"
                    tone: "#FF7B8B"
                    visible: page.controller.deleteShown
                    enabled: page.controller.deleteEnabled
                    iconName: "delete_red"
                    busy: page.controller.deleting
                    text: page.texts.payment_delete_order
                    onClicked: page.controller.deleteOrder()
                }
            }
        }
    }
}
