import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Payment

// Method selection, a list at most 620 wide: the selected plan with "Change plan" (the price in its
// own column from 340 wide, under the duration when narrower), the title, the category strip, the
// methods of the shown category and the fee or exchange notice.
Flickable {
    id: view

    required property PaymentPage controller

    objectName: "payment-method-scroll"
    contentHeight: column.implicitHeight + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column

        y: 4
        width: Math.min(view.width - 32, 620)
        x: (view.width - width) / 2
        spacing: 12

        PaymentSurface {
            id: planBar

            objectName: "payment-selected-plan-bar"
            Layout.fillWidth: true
            readonly property bool wide: width >= 340

            RowLayout {
                width: parent.width
                spacing: 10

                Rectangle {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    radius: 12
                    color: "#1C3572"

                    Image {
                        anchors.centerIn: parent
                        width: 20
                        height: 20
                        sourceSize: Qt.size(40, 40)
                        source: "qrc:/qt/qml/Tarvo/Payment/icons/shield.svg"
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    PlainLabel {
                        objectName: "payment-selected-plan-name"
                        Layout.fillWidth: true
                        text: view.controller.selectedPlanName
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.bold: true
                        color: "#F2F6FF"
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: view.controller.selectedPlanDays
                        font.pixelSize: 12
                        color: "#9FB0D6"
                    }
                    PlainLabel {
                        visible: !planBar.wide
                        text: view.controller.selectedPlanPrice
                        font.bold: true
                        color: "#F2F6FF"
                    }
                }
                PlainLabel {
                    objectName: "payment-selected-plan-price"
                    visible: planBar.wide
                    text: view.controller.selectedPlanPrice
                    font.bold: true
                    color: "#F2F6FF"
                }
                PaymentButton {
                    objectName: "payment-change-plan-button"
                    Layout.maximumWidth: planBar.width * 0.45
                    kind: "text"
                    text: view.controller.texts.payment_change_plan
                    onClicked: view.controller.changePlan()
                }
            }
        }
        PlainLabel {
            Layout.fillWidth: true
            text: view.controller.texts.payment_choose_method
            font.pixelSize: 18
            font.bold: true
            color: "#F2F6FF"
        }
        // The category chips scroll sideways; a fade at an edge says more chips lie beyond it.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 40

            Flickable {
                id: categories

                objectName: "payment-category-strip"
                anchors.fill: parent
                contentWidth: strip.implicitWidth
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds

                Row {
                    id: strip

                    spacing: 8

                    Repeater {
                        model: view.controller.categories

                        delegate: AbstractButton {
                            required property var modelData

                            objectName: "payment-category-" + modelData.id
                            height: 36
                            implicitWidth: label.implicitWidth + 28
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.label
                            Accessible.checkable: true
                            Accessible.checked: modelData.selected
                            background: Rectangle {
                                radius: 18
                                color: parent.modelData.selected ? "#83D7FF" : "#14224A"
                                border.color: parent.modelData.selected ? "#83D7FF" : "#26386A"
                            }
                            contentItem: PlainLabel {
                                id: label

                                text: parent.modelData.label
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                font.pixelSize: 13
                                font.bold: true
                                color: parent.modelData.selected ? "#0A1430" : "#C9D4EE"
                            }
                            onClicked: view.controller.selectCategory(modelData.id)
                        }
                    }
                }
            }
            Rectangle {
                objectName: "payment-category-fade-start"
                anchors.left: parent.left
                width: 28
                height: parent.height
                visible: !categories.atXBeginning
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#0A1430" }
                    GradientStop { position: 1; color: "#000A1430" }
                }
            }
            Rectangle {
                objectName: "payment-category-fade-end"
                anchors.right: parent.right
                width: 28
                height: parent.height
                visible: !categories.atXEnd
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "#000A1430" }
                    GradientStop { position: 1; color: "#0A1430" }
                }
            }
        }
        ColumnLayout {
            objectName: "payment-method-list-" + view.controller.shownCategory
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: view.controller.methods

                delegate: MethodTile {
                    required property var modelData

                    Layout.fillWidth: true
                    method: modelData
                    onClicked: view.controller.selectMethod(modelData.id)
                }
            }
        }
        PaymentNotice {
            objectName: "payment-method-notice"
            Layout.fillWidth: true
            visible: view.controller.noticeKind !== ""
            error: false
            icon: view.controller.noticeKind === "fee" ? "coin" : "exchange"
            text: view.controller.noticeText
        }
    }
}
