import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// One in-app notice floating above the content: the tone's icon, the text, and either its action
// or a close icon. Shows what the notice host exposes and reports the user's gestures to it.
Item {
    id: overlay

    property QtObject host

    Pane {
        id: notice

        objectName: "app-notice"
        visible: overlay.host !== null
        opacity: overlay.host !== null && overlay.host.leaving ? 0 : 1
        width: Math.min(overlay.width - 32, 560)
        x: (overlay.width - width) / 2 + (swipe.active ? swipe.translation.x : 0)
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        padding: 14
        Material.elevation: 6
        Material.background: "#2d323b"

        Behavior on opacity {
            NumberAnimation { duration: overlay.host !== null ? overlay.host.hideAnimationMs : 0 }
        }

        RowLayout {
            width: notice.availableWidth
            spacing: 10

            Image {
                objectName: "app-notice-icon"
                Layout.alignment: Qt.AlignVCenter
                Layout.preferredWidth: 19
                Layout.preferredHeight: 19
                source: overlay.host !== null ? overlay.host.toneIcon : ""
                sourceSize: Qt.size(19, 19)
            }
            Label {
                objectName: "app-notice-text"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                text: overlay.host !== null ? overlay.host.text : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "app-notice-action"
                visible: overlay.host !== null && overlay.host.actionLabel.length > 0
                flat: true
                text: overlay.host !== null ? overlay.host.actionLabel : ""
                onClicked: overlay.host.actionPressed()
            }
            ToolButton {
                objectName: "app-notice-close"
                visible: overlay.host !== null && overlay.host.dismissible
                icon.source: "qrc:/tarvo/app/icons/close.svg"
                icon.width: 18
                icon.height: 18
                onClicked: overlay.host.closePressed()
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
