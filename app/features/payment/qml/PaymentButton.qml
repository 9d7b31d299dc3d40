import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// A button of the payment pages, its label plain text: "filled" (the accent), "outlined" or "text";
// an optional icon before the label (or after it, `iconAfter`), or a small progress indicator in
// its place while `busy`.
Button {
    id: button

    property string kind: "filled"
    property string iconName: ""
    property bool iconAfter: false
    property bool busy: false
    property color tone: "#83D7FF"

    highlighted: kind === "filled"
    flat: kind !== "filled"
    implicitHeight: kind === "text" ? 40 : 50
    Accessible.name: text

    background: Rectangle {
        radius: 10
        color: button.kind === "filled" ? (button.enabled ? button.tone : "#2A3656") : "transparent"
        border.color: button.kind === "outlined" ? (button.enabled ? button.tone : "#44507A") : "transparent"
        opacity: button.pressed ? 0.8 : 1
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
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                padding: 0
                visible: button.busy
                running: visible
            }
            Image {
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
                visible: button.iconName !== "" && !button.busy
                sourceSize: Qt.size(36, 36)
                source: button.iconName === "" ? "" : "qrc:/qt/qml/Tarvo/Payment/icons/" + button.iconName + ".svg"
            }
            PlainLabel {
                Layout.fillWidth: true
                text: button.text
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.bold: true
                color: button.kind === "filled" ? (button.enabled ? "#0A1430" : "#7F8AA6")
                                                : (button.enabled ? button.tone : "#7F8AA6")
            }
        }
    }
}
