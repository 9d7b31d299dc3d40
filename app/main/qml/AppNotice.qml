import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// One in-app notice floating above the content and the bottom bar: a card of the product's own,
// its tone told by the icon and the card's outline in the tone's colour, the text, and either its
// action (a text button in the tone) or a small, muted close mark set apart from the icon. Shows
// what the notice host exposes and reports the user's gestures to it.
Item {
    id: overlay

    property QtObject host
    readonly property color toneColour: overlay.host === null ? "#83D7FF"
                                        : ({success: "#65E8B7", danger: "#FF7B8B"})[overlay.host.tone] ?? "#83D7FF"

    Rectangle {
        id: notice

        objectName: "app-notice"
        visible: overlay.host !== null
        opacity: overlay.host !== null && overlay.host.leaving ? 0 : 1
        width: Math.min(overlay.width - 32, 560)
        height: row.implicitHeight + 24
        x: (overlay.width - width) / 2 + (swipe.active ? swipe.translation.x : 0)
        anchors.bottom: parent.bottom
        // Above the main frame's 66-pixel bottom bar, with a gap.
        anchors.bottomMargin: 66 + 12
        radius: 14
        color: "#111F42"
        border.color: Qt.rgba(overlay.toneColour.r, overlay.toneColour.g, overlay.toneColour.b, 0.4)

        Behavior on opacity {
            NumberAnimation { duration: overlay.host !== null ? overlay.host.hideAnimationMs : 0 }
        }

        RowLayout {
            id: row

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 14
            anchors.rightMargin: 8
            spacing: 10

            Image {
                objectName: "app-notice-icon"
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                source: overlay.host !== null ? overlay.host.toneIcon : ""
                sourceSize: Qt.size(40, 40)
            }
            PlainLabel {
                objectName: "app-notice-text"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                text: overlay.host !== null ? overlay.host.text : ""
                wrapMode: Text.Wrap
                color: "#F2F6FF"
            }
            ActionButton {
                objectName: "app-notice-action"
                Layout.alignment: Qt.AlignVCenter
                implicitHeight: 36
                leftPadding: 10
                rightPadding: 10
                kind: "text"
                tone: overlay.toneColour
                visible: overlay.host !== null && overlay.host.actionLabel.length > 0
                text: overlay.host !== null ? overlay.host.actionLabel : ""
                onClicked: overlay.host.actionPressed()
            }
            AbstractButton {
                id: close

                objectName: "app-notice-close"
                Layout.alignment: Qt.AlignVCenter
                implicitWidth: 32
                implicitHeight: 32
                hoverEnabled: true
                visible: overlay.host !== null && overlay.host.dismissible
                Accessible.role: Accessible.Button
                onClicked: overlay.host.closePressed()

                contentItem: Item {
                    Image {
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        source: "qrc:/tarvo/app/icons/close.svg"
                        sourceSize: Qt.size(28, 28)
                        opacity: close.hovered ? 0.9 : 0.55
                    }
                }
            }
        }

        DragHandler {
            id: swipe

            target: null
            yAxis.enabled: false
            enabled: overlay.host !== null && overlay.host.dismissible
            onActiveChanged: if (!active) overlay.host.dragReleased(translation.x, notice.width)
        }
    }
}
