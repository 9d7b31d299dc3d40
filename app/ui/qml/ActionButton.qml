import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui

// The product's one button shape, behind PrimaryButton (filled in the tone, a dark label) and
// SecondaryButton (outlined in the tone, the label in the tone): 44 high, radius 12, a bold 14 px
// label in mixed case, an optional icon before the label, and a small spinner in the icon's place
// while `busy`. A disabled button is drawn muted whatever its tone.
Button {
    id: button

    property bool filled: true
    property color tone: "#83D7FF"
    property string iconSource: ""
    property bool busy: false

    readonly property color labelColor: !button.enabled ? "#7F8AA6" : (button.filled ? "#0A1430" : button.tone)

    implicitHeight: 44
    topInset: 0
    bottomInset: 0
    leftPadding: 16
    rightPadding: 16
    font.capitalization: Font.MixedCase
    font.pixelSize: 14
    font.bold: true
    Accessible.name: button.text

    background: Rectangle {
        radius: 12
        color: !button.filled ? "transparent" : (button.enabled ? button.tone : "#2A3656")
        border.width: button.filled ? 0 : 1
        border.color: button.enabled ? button.tone : "#44507A"
        opacity: button.pressed ? 0.8 : 1

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.filled ? "#1F0A1430" : "#1F83D7FF"
            visible: button.enabled && (button.hovered || button.visualFocus)
        }
    }
    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        RowLayout {
            id: row

            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 8

            BusyIndicator {
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                padding: 0
                visible: button.busy
                running: visible
                Material.accent: button.labelColor
            }
            Image {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                visible: button.iconSource !== "" && !button.busy
                sourceSize: Qt.size(36, 36)
                source: button.iconSource
            }
            PlainLabel {
                Layout.fillWidth: true
                text: button.text
                font: button.font
                color: button.labelColor
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
