import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Tarvo.Ui
import Tarvo.Screens

// One message: the user's on the right in the accent colour with its lower right corner less
// rounded, any other on the left in a dark fill with its lower left corner less rounded; at most
// 360 pixels wide. Below the body the time, a spinner while pending, and for a failed message the
// error icon and (for the page's own failed copy) the retry button; then the status line and the
// failure text.
Item {
    id: row

    required property string messageId
    required property string body
    required property bool user
    required property string time
    required property bool pending
    required property bool failed
    required property bool retryable
    required property string statusLine
    required property string statusTone
    required property string failureText
    property string retryLabel

    signal retryPressed()

    objectName: "support-bubble-" + row.messageId
    implicitHeight: bubble.height

    Item {
        id: bubble

        anchors.right: row.user ? parent.right : undefined
        anchors.left: row.user ? undefined : parent.left
        width: Math.min(360, row.width * 0.86, content.implicitWidth + 28)
        height: content.implicitHeight + 20

        Shape {
            anchors.fill: parent

            ShapePath {
                id: outline

                readonly property real w: bubble.width
                readonly property real h: bubble.height
                readonly property real big: 18
                readonly property real small: 5
                readonly property real bottomRight: row.user ? outline.small : outline.big
                readonly property real bottomLeft: row.user ? outline.big : outline.small

                fillColor: row.user ? Qt.rgba(0.298, 0.502, 1, 0.92) : Qt.rgba(0.086, 0.122, 0.22, 0.92)
                strokeWidth: 1
                strokeColor: row.failed ? Qt.rgba(1, 0.482, 0.545, 0.7)
                                        : row.user ? Qt.rgba(0.514, 0.843, 1, 0.25) : Qt.rgba(1, 1, 1, 0.08)
                startX: outline.big
                startY: 0

                PathLine { x: outline.w - outline.big; y: 0 }
                PathArc { x: outline.w; y: outline.big; radiusX: outline.big; radiusY: outline.big }
                PathLine { x: outline.w; y: outline.h - outline.bottomRight }
                PathArc {
                    x: outline.w - outline.bottomRight
                    y: outline.h
                    radiusX: outline.bottomRight
                    radiusY: outline.bottomRight
                }
                PathLine { x: outline.bottomLeft; y: outline.h }
                PathArc {
                    x: 0
                    y: outline.h - outline.bottomLeft
                    radiusX: outline.bottomLeft
                    radiusY: outline.bottomLeft
                }
                PathLine { x: 0; y: outline.big }
                PathArc { x: outline.big; y: 0; radiusX: outline.big; radiusY: outline.big }
            }
        }
        ColumnLayout {
            id: content

            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 10
            anchors.bottomMargin: 10
            spacing: 4

            PlainLabel {
                objectName: "support-bubble-body"
                Layout.fillWidth: true
                Layout.maximumWidth: 332
                text: row.body
                color: "#F2F6FF"
                wrapMode: Text.Wrap
            }
            RowLayout {
                spacing: 6

                PlainLabel {
                    text: row.time
                    color: row.user ? "#DCE6FF" : "#91A1C6"
                    font.pixelSize: 11
                }
                BusyIndicator {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    visible: row.pending
                    running: visible
                }
                AppIcon {
                    visible: row.failed
                    name: "error"
                    color: "#FF7B8B"
                    size: 14
                }
                SupportButton {
                    objectName: "support-retry-" + row.messageId
                    visible: row.retryable
                    kind: "text"
                    padding: 2
                    implicitHeight: 28
                    text: row.retryLabel
                    onClicked: row.retryPressed()
                }
            }
            PlainLabel {
                objectName: "support-bubble-status"
                Layout.fillWidth: true
                Layout.maximumWidth: 332
                visible: row.statusLine !== ""
                text: row.statusLine
                font.pixelSize: 12
                wrapMode: Text.Wrap
                color: row.statusTone === "danger" ? "#FF7B8B" : row.statusTone === "information" ? "#83D7FF" : "#91A1C6"
            }
            PlainLabel {
                objectName: "support-bubble-failure"
                Layout.fillWidth: true
                Layout.maximumWidth: 332
                visible: row.failureText !== ""
                text: row.failureText
                font.pixelSize: 12
                wrapMode: Text.Wrap
                color: "#FF7B8B"
            }
        }
    }
}
