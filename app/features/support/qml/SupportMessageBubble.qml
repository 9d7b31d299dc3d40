import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Tarvo.Ui
import Tarvo.Screens

// One message: the user's on the right in a deep blue with its lower right corner less rounded,
// any other on the left in a dark fill with its lower left corner less rounded; at most 360 pixels
// wide. In the bubble the body (none when empty), then the time, a spinner while pending and the
// error icon of a failed message; then the notes: the retry button of the page's own failed copy,
// the status line and the failure text. The user's notes stand under the bubble, on the page's own
// background, where every tone reads; another's stay in its dark bubble.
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
    implicitHeight: notes.visible ? notes.y + notes.height : bubble.height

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

                fillColor: row.user ? "#2F5FD0" : Qt.rgba(0.086, 0.122, 0.22, 0.92)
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
                visible: row.body !== ""
                text: row.body
                color: "#F2F6FF"
                wrapMode: Text.Wrap
            }
            RowLayout {
                spacing: 6

                PlainLabel {
                    text: row.time
                    color: row.user ? "#E6EDFF" : "#91A1C6"
                    font.pixelSize: 11
                }
                BusyIndicator {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    Material.accent: row.user ? "#F2F6FF" : "#83D7FF"
                    visible: row.pending
                    running: visible
                }
                AppIcon {
                    visible: row.failed
                    name: "error"
                    color: "#FF7B8B"
                    size: 14
                }
            }
            // Another's notes read on the dark fill: in the bubble, so that one without a body
            // shows its status rather than a time alone.
            Notes {
                Layout.fillWidth: true
                Layout.maximumWidth: 332
                visible: !row.user && shown
            }
        }
    }
    // The user's notes under the bubble, on the page's background, as wide as a bubble may be.
    Notes {
        id: notes

        anchors.right: parent.right
        anchors.rightMargin: 6
        y: bubble.height + 4
        width: Math.min(360, row.width * 0.86) - 6
        visible: row.user && notes.shown
    }

    // The retry button of the page's own failed copy, the status line and the failure text.
    component Notes: ColumnLayout {
        readonly property bool shown: row.retryable || row.statusLine !== "" || row.failureText !== ""

        spacing: 2

        SupportButton {
            objectName: "support-retry-" + row.messageId
            Layout.alignment: row.user ? Qt.AlignRight : Qt.AlignLeft
            visible: row.retryable
            kind: "text"
            implicitHeight: 28
            leftPadding: 0
            rightPadding: 0
            text: row.retryLabel
            onClicked: row.retryPressed()
        }
        PlainLabel {
            objectName: "support-bubble-status"
            Layout.fillWidth: true
            horizontalAlignment: row.user ? Text.AlignRight : Text.AlignLeft
            visible: row.statusLine !== ""
            text: row.statusLine
            font.pixelSize: 12
            wrapMode: Text.Wrap
            color: row.statusTone === "danger" ? "#FF7B8B" : row.statusTone === "information" ? "#83D7FF" : "#91A1C6"
        }
        PlainLabel {
            objectName: "support-bubble-failure"
            Layout.fillWidth: true
            horizontalAlignment: row.user ? Text.AlignRight : Text.AlignLeft
            visible: row.failureText !== ""
            text: row.failureText
            font.pixelSize: 12
            wrapMode: Text.Wrap
            color: "#FF7B8B"
        }
    }
}
