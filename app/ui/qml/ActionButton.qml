import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui

// The product's one button shape, behind PrimaryButton ("primary": filled in the tone, a dark
// label) and SecondaryButton ("secondary": outlined in the tone, the label in the tone); "text" is
// a link-like action with the label in the tone and no outline. 44 high, radius 12, a bold 14 px
// label in mixed case, an optional icon (`iconPath`, its resource path) in the label's colour before the label (or after it, `iconAfter`), and a small spinner in the icon's place
// while `busy`. A disabled button is drawn muted whatever its tone.
Button {
    id: button

    property string kind: "primary"
    readonly property bool filled: button.kind === "primary"
    property color tone: "#83D7FF"
    property string iconPath: ""
    property bool iconAfter: false
    property bool busy: false
    // The view keys of the spinner and the label, for views whose tests look for them.
    property string busyKey: ""
    property string labelKey: ""

    readonly property color labelColor: !button.enabled ? "#7F8AA6" : (button.filled ? "#0A1430" : button.tone)

    implicitHeight: 44
    topInset: 0
    bottomInset: 0
    // A text action has no outline to keep clear of: it takes less room beside a title.
    leftPadding: button.kind === "text" ? 8 : 16
    rightPadding: button.kind === "text" ? 8 : 16
    font.capitalization: Font.MixedCase
    font.pixelSize: 14
    font.bold: true
    Accessible.name: button.text

    background: Rectangle {
        radius: 12
        color: !button.filled ? "transparent" : (button.enabled ? button.tone : "#2A3656")
        border.width: button.kind === "secondary" ? 1 : 0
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
            layoutDirection: button.iconAfter ? Qt.RightToLeft : Qt.LeftToRight

            BusyIndicator {
                objectName: button.busyKey
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                padding: 0
                visible: button.busy
                running: visible
                Material.accent: button.labelColor
            }
            // The icon drawn in the label's colour.
            Image {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                visible: button.iconPath !== "" && !button.busy
                sourceSize: Qt.size(36, 36)
                source: button.iconPath === "" ? ""
                    : "image://asset/" + button.iconPath + "?color=" + encodeURIComponent(button.labelColor)
            }
            PlainLabel {
                objectName: button.labelKey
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
