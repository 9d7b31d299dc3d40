import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Payment

// The purchase page: the bar with the recent-orders button in the selection stages, the body of
// the controller's stage, and the bottom bar of plan or method selection.
Page {
    id: page

    required property PaymentPage controller
    readonly property var texts: controller.texts

    objectName: "payment-page"
    Material.theme: Material.Dark
    background: Rectangle {
        color: "#0A1430"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PaymentBar {
            Layout.fillWidth: true
            title: page.texts.payment_title
            onBack: page.controller.back()

            trailing: Component {
                ToolButton {
                    objectName: "payment-recent-orders-button"
                    visible: page.controller.selectionStage
                    width: 44
                    height: 44
                    icon.source: "qrc:/qt/qml/Tarvo/Payment/icons/history.svg"
                    icon.color: "#F2F6FF"
                    Accessible.name: page.texts.payment_recent_orders
                    ToolTip.visible: hovered
                    ToolTip.text: page.texts.payment_recent_orders
                    onClicked: page.controller.openRecentOrders()

                    Rectangle {
                        objectName: "payment-recent-orders-badge"
                        visible: page.controller.pendingBadge !== ""
                        anchors.right: parent.right
                        anchors.top: parent.top
                        anchors.margins: 2
                        width: Math.max(18, badgeText.implicitWidth + 8)
                        height: 18
                        radius: 9
                        color: "#D32F2F"

                        PlainLabel {
                            id: badgeText

                            objectName: "payment-recent-orders-badge-text"
                            anchors.centerIn: parent
                            text: page.controller.pendingBadge
                            font.pixelSize: 10
                            font.bold: true
                            color: "white"
                        }
                    }
                }
            }
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "payment-loading"
                anchors.centerIn: parent
                visible: page.controller.body === "loading"
                running: visible
            }
            StatusMessage {
                objectName: "payment-load-failed"
                anchors.fill: parent
                visible: page.controller.body === "loadFailed"
                icon: "cloud_off"
                text: page.texts.payment_load_failed
                buttonLabel: page.texts.retry
                buttonKey: "payment-load-retry-button"
                onPressed: page.controller.retryLoad()
            }
            Loader {
                anchors.fill: parent
                active: page.controller.body === "planSelection"
                sourceComponent: PaymentPlanSelection {
                    controller: page.controller
                }
            }
            Loader {
                anchors.fill: parent
                active: page.controller.body === "methodSelection"
                sourceComponent: PaymentMethodSelection {
                    controller: page.controller
                }
            }
            Loader {
                anchors.fill: parent
                active: page.controller.body === "pending"
                sourceComponent: CenteredPaymentState {
                    objectName: "payment-pending-view"
                    icon: "clock"
                    accent: "#83D7FF"
                    title: page.texts.payment_waiting
                    message: page.texts.payment_waiting_hint
                    detail: Component {
                        OrderDetails {
                            order: page.controller.order
                            texts: page.texts
                        }
                    }
                    noticeText: page.controller.message
                    primaryLabel: page.texts.payment_continue_checkout
                    primaryKey: "payment-pending-continue-button"
                    primaryEnabled: page.controller.continueCheckoutEnabled
                    secondaryLabel: page.controller.checkText
                    secondaryKey: "payment-check-button"
                    secondaryEnabled: page.controller.checkEnabled
                    textLabel: page.texts.payment_change_method
                    textKey: "payment-change-method-button"
                    onPrimaryPressed: page.controller.openCheckout()
                    onSecondaryPressed: page.controller.startPolling()
                    onTextPressed: page.controller.retry()
                }
            }
            Loader {
                anchors.fill: parent
                active: page.controller.body === "success"
                sourceComponent: CenteredPaymentState {
                    objectName: "payment-success-view"
                    icon: "check"
                    accent: "#65E8B7"
                    title: page.texts.payment_success
                    message: page.controller.successText
                    detail: Component {
                        ExpiryChange {
                            order: page.controller.order
                            texts: page.texts
                        }
                    }
                    primaryLabel: page.texts.payment_back_account
                    primaryKey: "payment-back-account-button"
                    onPrimaryPressed: page.controller.backToAccount()
                }
            }
            Loader {
                anchors.fill: parent
                active: page.controller.body === "failed"
                sourceComponent: ResultState {
                    objectName: "payment-failed-view"
                    iconSource: "qrc:/qt/qml/Tarvo/Ui/icons/error.svg"
                    titleKey: "payment-state-title"
                    messageKey: "payment-state-message"
                    accent: "#FF7B8B"
                    title: page.texts.payment_failed
                    message: page.texts.payment_failed_hint
                    detail: page.controller.order.number ? failedDetail : null
                    primaryLabel: page.texts.payment_retry
                    primaryKey: "payment-retry-button"
                    secondaryLabel: page.texts.payment_back_account
                    secondaryKey: "payment-back-account-button"
                    onPrimaryPressed: page.controller.retry()
                    onSecondaryPressed: page.controller.backToAccount()

                    Component {
                        id: failedDetail

                        OrderDetails {
                            order: page.controller.order
                            texts: page.texts
                        }
                    }
                }
            }
        }
        // Plan confirmation.
        PaymentSurface {
            objectName: "payment-plan-action-bar"
            Layout.fillWidth: true
            Layout.maximumWidth: 620
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 12
            visible: page.controller.body === "planSelection"

            ColumnLayout {
                width: parent.width
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0

                        PlainLabel {
                            text: page.texts.payment_selected_plan
                            font.pixelSize: 12
                            color: "#9FB0D6"
                        }
                        PlainLabel {
                            objectName: "payment-plan-action-name"
                            Layout.fillWidth: true
                            text: page.controller.selectedPlanName
                            elide: Text.ElideRight
                            font.bold: true
                            color: "#F2F6FF"
                        }
                    }
                    PlainLabel {
                        objectName: "payment-plan-action-price"
                        text: page.controller.selectedPlanPrice
                        font.pixelSize: 20
                        font.bold: true
                        color: "#F2F6FF"
                    }
                }
                PaymentButton {
                    objectName: "payment-plan-continue-button"
                    Layout.fillWidth: true
                    enabled: page.controller.confirmPlanEnabled
                    text: page.texts.payment_continue_checkout
                    iconName: "arrow_dark"
                    iconAfter: true
                    onClicked: page.controller.confirmPlan()
                }
                PlainLabel {
                    objectName: "payment-security-note"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: page.texts.payment_security_note
                    font.pixelSize: 11
                    color: "#8C9BBF"
                }
            }
        }
        // The method action bar.
        PaymentSurface {
            objectName: "payment-method-action-bar"
            Layout.fillWidth: true
            Layout.maximumWidth: 620
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 12
            visible: page.controller.body === "methodSelection" && page.controller.selectedPlanName !== "—"

            RowLayout {
                width: parent.width
                spacing: 12

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    spacing: 0

                    PlainLabel {
                        Layout.fillWidth: true
                        text: page.texts.payment_due
                        elide: Text.ElideRight
                        font.pixelSize: 12
                        color: "#9FB0D6"
                    }
                    PlainLabel {
                        objectName: "payment-due-amount"
                        Layout.fillWidth: true
                        text: page.controller.selectedPlanPrice
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 11
                        font.pixelSize: 20
                        font.bold: true
                        color: "#F2F6FF"
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 2
                    Layout.preferredHeight: 50

                    PaymentButton {
                        objectName: "payment-continue-button"
                        anchors.fill: parent
                        visible: !page.controller.creating
                        enabled: page.controller.createEnabled
                        text: page.texts.payment_continue
                        onClicked: page.controller.createOrder()
                    }
                    BusyIndicator {
                        objectName: "payment-creating"
                        anchors.centerIn: parent
                        width: 32
                        height: 32
                        visible: page.controller.creating
                        running: visible
                    }
                }
            }
        }
    }
}
