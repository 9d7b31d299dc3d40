import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Payment

// Plan selection, at most 620 wide: the title and hint with the secure-payment mark (beside them
// from 360 wide, under them when narrower), the unavailable notice, and the plans in two columns,
// each tile a third of the grid's height less 20, between 118 and 144 high.
Item {
    id: view

    required property PaymentPage controller
    readonly property bool wide: column.width >= 360

    ColumnLayout {
        id: column

        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 32, 620)
        spacing: 12

        GridLayout {
            Layout.fillWidth: true
            columns: view.wide ? 2 : 1
            columnSpacing: 12
            rowSpacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                PlainLabel {
                    objectName: "payment-plan-title"
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: view.controller.texts.payment_choose_plan
                    font.pixelSize: 22
                    font.bold: true
                    color: "#F2F6FF"
                }
                PlainLabel {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: view.controller.texts.payment_extend_hint
                    font.pixelSize: 13
                    color: "#9FB0D6"
                }
            }
            RowLayout {
                objectName: "payment-secure-mark"
                Layout.alignment: view.wide ? (Qt.AlignRight | Qt.AlignBottom) : Qt.AlignLeft
                spacing: 6

                Image {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    sourceSize: Qt.size(32, 32)
                    source: "qrc:/qt/qml/Tarvo/Payment/icons/shield.svg"
                }
                PlainLabel {
                    text: view.controller.texts.payment_secure_checkout
                    font.pixelSize: 12
                    color: "#65E8B7"
                }
            }
        }
        PaymentNotice {
            objectName: "payment-unavailable-notice"
            Layout.fillWidth: true
            visible: view.controller.unavailableShown
            text: view.controller.texts.payment_unavailable
        }
        Item {
            id: gridArea

            Layout.fillWidth: true
            Layout.fillHeight: true
            readonly property real tileHeight: Math.max(118, Math.min(144, (height - 20) / 3))

            GridView {
                objectName: "payment-plan-grid"
                anchors.fill: parent
                clip: true
                cellWidth: width / 2
                cellHeight: gridArea.tileHeight + 10
                boundsBehavior: Flickable.StopAtBounds
                model: view.controller.plans

                delegate: Item {
                    required property var modelData
                    required property int index

                    width: GridView.view.cellWidth
                    height: GridView.view.cellHeight

                    PlanTile {
                        x: index % 2 === 0 ? 0 : 5
                        width: parent.width - 5
                        height: gridArea.tileHeight
                        plan: modelData
                        onClicked: view.controller.selectPlan(modelData.id)
                    }
                }
            }
        }
    }
}
