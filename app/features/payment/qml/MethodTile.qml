import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// One payment method: its icon, its name (with a star chip when recommended) and description,
// and a round selection mark. Highlighted when selected.
AbstractButton {
    id: tile

    required property var method

    objectName: "payment-method-" + method.id
    padding: 12
    Accessible.role: Accessible.Button
    Accessible.name: method.name
    Accessible.checkable: true
    Accessible.checked: method.selected

    background: Rectangle {
        radius: 16
        color: tile.method.selected ? "#1A3470" : "#14224A"
        border.color: tile.method.selected ? "#83D7FF" : "#26386A"
        border.width: tile.method.selected ? 2 : 1
    }
    contentItem: RowLayout {
        id: row

        spacing: 12

        PaymentIcon {
            url: tile.method.iconUrl
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                PlainLabel {
                    objectName: tile.objectName + "-name"
                    Layout.fillWidth: true
                    text: tile.method.name
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.bold: true
                    color: "#F2F6FF"
                }
                Rectangle {
                    visible: tile.method.recommended
                    implicitWidth: 22
                    implicitHeight: 22
                    radius: 11
                    color: "#3D321A"

                    Image {
                        anchors.centerIn: parent
                        width: 12
                        height: 12
                        sourceSize: Qt.size(24, 24)
                        source: "qrc:/qt/qml/Tarvo/Payment/icons/star.svg"
                    }
                }
            }
            PlainLabel {
                objectName: tile.objectName + "-description"
                Layout.fillWidth: true
                visible: tile.method.description !== ""
                text: tile.method.description
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pixelSize: 12
                color: "#9FB0D6"
            }
        }
        Rectangle {
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            radius: 11
            color: tile.method.selected ? "#83D7FF" : "transparent"
            border.color: tile.method.selected ? "#83D7FF" : "#5A6A96"
            border.width: 2

            Image {
                anchors.centerIn: parent
                visible: tile.method.selected
                width: 14
                height: 14
                sourceSize: Qt.size(28, 28)
                source: "qrc:/qt/qml/Tarvo/Payment/icons/check.svg"
            }
        }
    }
}
