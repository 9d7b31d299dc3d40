import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// A card with a tinted icon tile, caption, and a value and a hint of up to two lines each, and a
// trailing mark.
GlassPanel {
    id: card

    required property string icon
    required property color accent
    required property string caption
    required property string value
    required property string hint
    default property alias trailing: trailingSlot.data

    padding: 16
    tappable: true
    implicitHeight: row.implicitHeight + 32

    CardLeading {
        id: row

        width: parent.width

        Rectangle {
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            radius: 15
            color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.13)

            AppIcon {
                anchors.centerIn: parent
                name: card.icon
                color: card.accent
                size: 22
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            PlainLabel {
                Layout.fillWidth: true
                text: card.caption
                color: "#91A1C6"
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            PlainLabel {
                Layout.fillWidth: true
                text: card.value
                font.bold: true
                font.pixelSize: 16
                color: "#F2F6FF"
                // Whole on a narrow window: a long value goes on to a second line.
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            PlainLabel {
                Layout.fillWidth: true
                text: card.hint
                color: "#91A1C6"
                font.pixelSize: 12
                // Whole on a narrow window: a long hint goes on to a second line.
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
        }
        Item {
            id: trailingSlot

            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
