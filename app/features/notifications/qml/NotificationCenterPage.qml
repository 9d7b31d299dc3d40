import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens
import Tarvo.Notifications

// The notification centre in the page frame: the header with mark-all-read, the filter chips, the
// error strip, then the spinner, the empty view or one panel of rows; pulled down, it reloads.
SecondaryPage {
    id: page

    readonly property NotificationCenterPage centre: page.controller

    objectName: "notification-center"
    Component.onCompleted: Qt.callLater(page.centre.viewShown)

    Flickable {
        id: scroller

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        contentHeight: column.height + 24
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (scroller.verticalOvershoot < -64) page.centre.refresh()

        Column {
            id: column

            width: scroller.width
            spacing: 14

            PageHeader {
                width: parent.width
                title: page.centre.title

                ActionButton {
                    objectName: "notification-mark-all-read"
                    kind: "text"
                    visible: page.centre.markAllShown
                    text: page.centre.markAllText
                    onClicked: page.centre.markAllRead()
                }
            }
            // The filter as one segmented control: the chosen segment filled in the accent.
            Rectangle {
                objectName: "notification-filter"
                width: segments.implicitWidth + 8
                height: 40
                radius: 12
                color: "#0D1733"
                border.color: "#2A3A66"

                Row {
                    id: segments

                    anchors.centerIn: parent
                    spacing: 4

                    FilterSegment {
                        objectName: "notification-filter-all"
                        checked: !page.centre.unreadOnly
                        text: page.centre.allText
                        onClicked: page.centre.unreadOnly = false
                    }
                    FilterSegment {
                        objectName: "notification-filter-unread"
                        checked: page.centre.unreadOnly
                        text: page.centre.unreadText
                        onClicked: page.centre.unreadOnly = true
                    }
                }
            }
            Rectangle {
                objectName: "notification-error-strip"
                width: parent.width
                height: strip.implicitHeight + 16
                visible: page.centre.error !== ""
                radius: 14
                color: Qt.rgba(1, 0.482, 0.545, 0.12)

                RowLayout {
                    id: strip

                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 4
                    spacing: 10

                    AppIcon {
                        name: "cloud-off"
                        color: "#FF7B8B"
                        size: 20
                    }
                    PlainLabel {
                        objectName: "notification-error-text"
                        Layout.fillWidth: true
                        text: page.centre.error
                        color: "#FFD5DB"
                        wrapMode: Text.Wrap
                    }
                    ToolButton {
                        objectName: "notification-error-refresh"
                        onClicked: page.centre.refresh()

                        AppIcon {
                            anchors.centerIn: parent
                            name: "retry"
                            size: 20
                        }
                    }
                }
            }
            BusyIndicator {
                objectName: "notification-spinner"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.centre.content === "spinner"
                running: visible
            }
            Column {
                objectName: "notification-empty"
                width: parent.width
                visible: page.centre.content === "empty"
                topPadding: 32
                spacing: 12

                AppIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "bell"
                    color: "#4D91A1C6"
                    size: 48
                }
                PlainLabel {
                    objectName: "notification-empty-text"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.centre.emptyText
                    color: "#91A1C6"
                    wrapMode: Text.Wrap
                }
            }
            GlassPanel {
                width: parent.width
                visible: page.centre.content === "rows"
                padding: 0

                Column {
                    width: column.width

                    Repeater {
                        model: page.centre.rows

                        NotificationRow {
                            width: column.width
                            onTapped: page.centre.open(notificationId)
                        }
                    }
                }
            }
        }
    }

    // One segment of the filter: the label in the accent's dark on the chosen one, muted on the other.
    component FilterSegment: AbstractButton {
        id: segment

        implicitWidth: Math.max(72, label.implicitWidth + 28)
        implicitHeight: 32
        checkable: false
        hoverEnabled: true
        Accessible.role: Accessible.RadioButton
        Accessible.checkable: true
        Accessible.checked: segment.checked
        Accessible.name: segment.text

        background: Rectangle {
            radius: 9
            color: segment.checked ? "#83D7FF" : segment.hovered ? "#1F83D7FF" : "transparent"
        }
        contentItem: PlainLabel {
            id: label

            text: segment.text
            font.pixelSize: 14
            font.bold: true
            color: segment.checked ? "#0A1430" : "#C4CEE6"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
