import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens

// One notification of the centre: the kind's tile in the priority colour, the title (heavier while
// unread) with its time, two lines of the body, and a dot while unread or a chevron once read. An
// unread row is tinted with its priority colour; rows after the first have a thin divider above.
ItemDelegate {
    id: row

    required property int index
    required property string notificationId
    required property string title
    required property string body
    required property string time
    required property bool unread
    required property string kindIcon
    required property color priorityColor

    signal tapped()

    objectName: "notification-row-" + row.notificationId
    padding: 14
    onClicked: row.tapped()

    background: Rectangle {
        color: row.unread ? Qt.rgba(row.priorityColor.r, row.priorityColor.g, row.priorityColor.b, 0.045) : "transparent"

        Rectangle {
            width: parent.width
            height: 1
            visible: row.index > 0
            color: Qt.rgba(1, 1, 1, 0.07)
        }
    }
    contentItem: RowLayout {
        spacing: 12

        Rectangle {
            Layout.alignment: Qt.AlignTop
            width: 40
            height: 40
            radius: 12
            color: Qt.rgba(row.priorityColor.r, row.priorityColor.g, row.priorityColor.b, 0.12)

            AppIcon {
                anchors.centerIn: parent
                name: row.kindIcon
                color: row.priorityColor
                size: 22
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                PlainLabel {
                    objectName: "notification-row-title"
                    Layout.fillWidth: true
                    text: row.title
                    // Whole on a narrow window: a long title goes on to a second line.
                    wrapMode: Text.WordWrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font.bold: row.unread
                    color: "#F2F6FF"
                }
                PlainLabel {
                    objectName: "notification-row-time"
                    text: row.time
                    font.pixelSize: 12
                    color: "#91A1C6"
                }
            }
            PlainLabel {
                objectName: "notification-row-body"
                Layout.fillWidth: true
                text: row.body
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                color: "#C4CEE6"
            }
        }
        Item {
            Layout.preferredWidth: 16
            Layout.fillHeight: true

            Rectangle {
                objectName: "notification-row-unread-dot"
                anchors.centerIn: parent
                width: 8
                height: 8
                radius: 4
                visible: row.unread
                color: row.priorityColor
            }
            AppIcon {
                anchors.centerIn: parent
                visible: !row.unread
                name: "chevron"
                color: "#91A1C6"
                size: 16
            }
        }
    }
}
