import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Tarvo.Ui
import Tarvo.Devices

// How many of the account's device slots are used: the label, the count in large type and a ring
// filled to the share used around a devices icon; screen readers hear it as one sentence.
Rectangle {
    id: summary

    required property DeviceManagementPageState controller

    implicitHeight: 104
    radius: 18
    color: "#111F42"
    border.color: "#2A4678"
    Accessible.role: Accessible.StaticText
    Accessible.name: summary.controller.slotsAnnouncement

    RowLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            PlainLabel {
                Layout.fillWidth: true
                text: summary.controller.slotsUsedLabel
                color: "#9FB0D6"
                elide: Text.ElideRight
                Accessible.ignored: true
            }
            PlainLabel {
                objectName: "device-slot-count"
                text: summary.controller.slotCount
                font.pixelSize: 30
                font.bold: true
                color: "#F2F6FF"
                Accessible.ignored: true
            }
        }
        Item {
            id: ring

            objectName: "device-slot-ring"
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            readonly property real fill: summary.controller.slotFill
            Accessible.ignored: true

            Shape {
                anchors.fill: parent
                layer.enabled: true
                layer.samples: 4

                ShapePath {
                    strokeColor: "#24365F"
                    strokeWidth: 6
                    fillColor: "transparent"
                    PathAngleArc {
                        centerX: 32
                        centerY: 32
                        radiusX: 28
                        radiusY: 28
                        startAngle: 0
                        sweepAngle: 360
                    }
                }
                ShapePath {
                    strokeColor: "#83D7FF"
                    strokeWidth: 6
                    fillColor: "transparent"
                    capStyle: ShapePath.RoundCap
                    PathAngleArc {
                        centerX: 32
                        centerY: 32
                        radiusX: 28
                        radiusY: 28
                        startAngle: -90
                        sweepAngle: 360 * ring.fill
                    }
                }
            }
            Image {
                anchors.centerIn: parent
                width: 26
                height: 26
                source: "qrc:/qt/qml/Tarvo/Devices/icons/devices.svg"
                sourceSize: Qt.size(52, 52)
            }
        }
    }
}
