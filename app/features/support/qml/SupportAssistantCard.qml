import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens

// A card of the chat tinted in its colour (background 10 %, border 35 %): an icon, an optional
// title with a status at its end, the text, optional controls below and an optional close button.
Rectangle {
    id: card

    property color tone: "#83D7FF"
    property string icon
    property color iconColor: card.tone
    property string title
    property string badge
    property color badgeColor: card.tone
    property string text
    property string closeKey
    property string closeTip
    default property alias controls: extra.data

    signal closePressed()

    implicitHeight: row.implicitHeight + 24
    radius: 16
    color: Qt.rgba(card.tone.r, card.tone.g, card.tone.b, 0.10)
    border.color: Qt.rgba(card.tone.r, card.tone.g, card.tone.b, 0.35)

    RowLayout {
        id: row

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 10

        AppIcon {
            Layout.alignment: Qt.AlignTop
            name: card.icon !== "" ? card.icon : "speech"
            color: card.iconColor
            size: 22
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                visible: card.title !== "" || card.badge !== ""
                spacing: 8

                PlainLabel {
                    Layout.fillWidth: true
                    text: card.title
                    font.bold: true
                    color: "#F2F6FF"
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    visible: card.badge !== ""
                    text: card.badge
                    color: card.badgeColor
                    font.pixelSize: 12
                }
            }
            PlainLabel {
                Layout.fillWidth: true
                visible: card.text !== ""
                text: card.text
                color: "#C4CEE6"
                wrapMode: Text.Wrap
            }
            Item {
                id: extra

                Layout.fillWidth: true
                implicitHeight: childrenRect.height
                visible: children.length > 0
            }
        }
        ToolButton {
            objectName: card.closeKey
            Layout.alignment: Qt.AlignTop
            visible: card.closeKey !== ""
            ToolTip.visible: hovered
            ToolTip.text: card.closeTip
            Accessible.name: card.closeTip
            onClicked: card.closePressed()

            AppIcon {
                anchors.centerIn: parent
                name: "close"
                color: "#91A1C6"
                size: 18
            }
        }
    }
}
