import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Payment

// The recent orders: one card per order with its badge, plan, method and time, and amount; pulled
// down past its start, the list loads again.
Page {
    id: page

    required property PaymentOrdersPage controller

    objectName: "payment-orders-page"
    Material.theme: Material.Dark
    background: Rectangle {
        color: "#0A1430"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PaymentBar {
            Layout.fillWidth: true
            Layout.preferredHeight: 58
            Layout.leftMargin: 8
            Layout.rightMargin: 8
            title: page.controller.texts.payment_recent_orders
            onBack: page.controller.back()
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "payment-orders-loading"
                anchors.centerIn: parent
                visible: page.controller.loading
                running: visible
            }
            StatusMessage {
                objectName: "payment-orders-failed"
                anchors.fill: parent
                visible: !page.controller.loading && page.controller.error !== ""
                icon: "cloud_off"
                text: page.controller.error
                buttonLabel: page.controller.texts.retry
                buttonKey: "payment-orders-retry-button"
                onPressed: page.controller.reload()
            }
            TextMetrics {
                id: widestBadge

                text: page.controller.widestBadgeText
                font.family: page.font.family
                font.pixelSize: 12
                font.bold: true
            }
            ListView {
                id: list

                objectName: "payment-orders-list"
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 32, 470)
                visible: !page.controller.loading && page.controller.error === ""
                clip: true
                spacing: 8
                boundsBehavior: Flickable.DragOverBounds
                model: page.controller.orders
                onDragEnded: {
                    if (list.verticalOvershoot < -64)
                        page.controller.reload()
                }
                header: Item {
                    height: 4
                }

                delegate: AbstractButton {
                    id: row

                    required property var modelData

                    objectName: "payment-order-row-" + modelData.number
                    width: ListView.view.width
                    padding: 12
                    Accessible.name: modelData.plan
                    background: Rectangle {
                        radius: 16
                        color: row.pressed ? "#1A3470" : "#14224A"
                        border.color: "#26386A"
                    }
                    contentItem: RowLayout {
                        id: content

                        spacing: 10

                        // One badge column for every row, as wide as the widest badge allows.
                        OrderStatusBadge {
                            objectName: row.objectName + "-badge"
                            Layout.preferredWidth: Math.min(Math.ceil(widestBadge.advanceWidth) + 20, row.width * 0.38)
                            badge: row.modelData.badge
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            PlainLabel {
                                objectName: row.objectName + "-plan"
                                Layout.fillWidth: true
                                text: row.modelData.plan
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.bold: true
                                color: "#F2F6FF"
                            }
                            PlainLabel {
                                objectName: row.objectName + "-subtitle"
                                Layout.fillWidth: true
                                text: row.modelData.subtitle
                                // Method and time: on a narrow window the time goes on to a second line.
                                wrapMode: Text.WordWrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                                font.pixelSize: 12
                                color: "#9FB0D6"
                            }
                        }
                        PlainLabel {
                            objectName: row.objectName + "-amount"
                            text: row.modelData.amount
                            font.bold: true
                            color: "#F2F6FF"
                        }
                    }
                    onClicked: page.controller.openOrder(modelData.number)
                }
            }
        }
    }
}
