import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// The support card: the agent's round avatar, caption (left out when empty), title (wrapped, never
// cut) and a hint of up to two lines (left out when empty), and a trailing view.
GlassPanel {
    id: card

    required property string caption
    required property string title
    required property string hint
    default property alias trailing: trailingSlot.data

    padding: 16
    tappable: true
    implicitHeight: row.implicitHeight + 32

    CardLeading {
        id: row

        width: parent.width

        Image {
            id: avatar

            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            source: "image://asset/tarvo/app/assets/branding/support-agent-avatar.png"
            sourceSize.width: 176
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            PlainLabel {
                Layout.fillWidth: true
                visible: card.caption.length > 0
                text: card.caption
                color: "#91A1C6"
                font.pixelSize: 12
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "support-card-title"
                Layout.fillWidth: true
                text: card.title
                font.bold: true
                font.pixelSize: 16
                color: "#F2F6FF"
                // Whole on a narrow window: a long title goes on to further lines.
                wrapMode: Text.WordWrap
            }
            PlainLabel {
                Layout.fillWidth: true
                visible: card.hint.length > 0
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
