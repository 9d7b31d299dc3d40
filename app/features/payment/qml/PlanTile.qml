import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// One plan: its name with the badge chip (or a check on the selected tile), the price, and the
// price per day. Highlighted when selected.
AbstractButton {
    id: tile

    required property var plan

    objectName: "payment-plan-tile-" + plan.id
    padding: 12
    Accessible.role: Accessible.Button
    Accessible.name: plan.name
    Accessible.checkable: true
    Accessible.checked: plan.selected

    background: Rectangle {
        radius: 16
        color: tile.plan.selected ? "#1A3470" : "#14224A"
        border.color: tile.plan.selected ? "#83D7FF" : "#26386A"
        border.width: tile.plan.selected ? 2 : 1
    }
    contentItem: ColumnLayout {
        spacing: 4

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            PlainLabel {
                objectName: tile.objectName + "-name"
                Layout.fillWidth: true
                text: tile.plan.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.bold: true
                color: "#F2F6FF"
            }
            Rectangle {
                visible: tile.plan.badge !== ""
                Layout.maximumWidth: tile.width * 0.5
                implicitWidth: badgeText.implicitWidth + 12
                implicitHeight: badgeText.implicitHeight + 4
                radius: height / 2
                color: "#3D321A"

                PlainLabel {
                    id: badgeText

                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.width - 12)
                    elide: Text.ElideRight
                    text: tile.plan.badge
                    font.pixelSize: 11
                    font.bold: true
                    color: "#FFD47D"
                }
            }
            Image {
                visible: tile.plan.badge === "" && tile.plan.selected
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                sourceSize: Qt.size(36, 36)
                source: "qrc:/qt/qml/Tarvo/Payment/icons/check.svg"
            }
        }
        RowLayout {
            Layout.fillWidth: true

            PlainLabel {
                objectName: tile.objectName + "-price"
                Layout.fillWidth: true
                text: tile.plan.price
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                font.pixelSize: 22
                font.bold: true
                color: "#F2F6FF"
            }
            Image {
                visible: tile.plan.badge !== "" && tile.plan.selected
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                sourceSize: Qt.size(36, 36)
                source: "qrc:/qt/qml/Tarvo/Payment/icons/check.svg"
            }
        }
        Item {
            Layout.fillHeight: true
        }
        PlainLabel {
            objectName: tile.objectName + "-daily"
            Layout.fillWidth: true
            text: tile.plan.daily
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            color: "#9FB0D6"
        }
    }
}
