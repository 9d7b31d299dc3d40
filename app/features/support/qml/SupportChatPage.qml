import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens
import Tarvo.Support

// The support chat in the page frame: the message area over the composer. While messages are
// shown the list is laid out from its bottom (the newest message at the bottom edge, the header
// and cards directly above the oldest); without them the header and the empty state start at the
// top. Pulling past the list's start reloads.
SecondaryPage {
    id: page

    readonly property SupportChatPage chat: page.controller
    // Pulled this far past the start, a release reloads the conversation.
    readonly property real pullDistance: 64

    objectName: "support-chat-page"
    trailing: page.chat.telegramButton === null ? null : telegramButton

    Component {
        id: telegramButton

        SupportTelegramButton {
            controller: page.chat.telegramButton
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list

                // Pixels between the view's bottom and the newest end of the list.
                readonly property real distanceFromNewest: Math.max(0, list.originY + list.contentHeight - list.height - list.contentY)

                objectName: "support-message-list"
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                visible: page.chat.hasMessages
                clip: true
                verticalLayoutDirection: ListView.BottomToTop
                spacing: 10
                reuseItems: true
                boundsBehavior: Flickable.DragOverBounds
                model: page.chat.messages
                // In a bottom-to-top list the footer lies above the oldest message.
                footer: SupportChatHeader {
                    width: list.width
                    chat: page.chat
                    bottomPadding: 12
                }
                delegate: SupportMessageBubble {
                    width: list.width
                    retryLabel: page.chat.texts.retry
                    onRetryPressed: page.chat.retry(messageId)
                }
                onDistanceFromNewestChanged: page.chat.setScrollDistance(list.distanceFromNewest)
                onDragEnded: if (list.verticalOvershoot > page.pullDistance) page.chat.refresh()

                NumberAnimation {
                    id: toNewest

                    target: list
                    property: "contentY"
                    duration: 180
                    easing.type: Easing.OutCubic
                }
            }
            Flickable {
                id: start

                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                visible: !page.chat.hasMessages
                clip: true
                contentHeight: startColumn.height
                boundsBehavior: Flickable.DragOverBounds
                onDragEnded: if (start.verticalOvershoot < -page.pullDistance) page.chat.refresh()

                Column {
                    id: startColumn

                    width: start.width
                    spacing: 12

                    SupportChatHeader {
                        width: parent.width
                        chat: page.chat
                    }
                    BusyIndicator {
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: page.chat.loading
                        running: visible
                    }
                    SupportEmptyState {
                        width: parent.width
                        visible: !page.chat.loading
                        chat: page.chat
                    }
                }
            }
            RoundButton {
                objectName: "support-jump-button"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 14
                width: 44
                height: 44
                visible: page.chat.showJumpToLatest
                Material.background: "#4C80FF"
                ToolTip.visible: hovered
                ToolTip.text: page.chat.texts.jumpToLatest
                Accessible.name: page.chat.texts.jumpToLatest
                onClicked: page.chat.jumpToLatest()

                AppIcon {
                    anchors.centerIn: parent
                    name: "double-down"
                    size: 22
                }
            }
        }
        SupportComposer {
            Layout.fillWidth: true
            chat: page.chat
        }
    }
    Connections {
        target: page.chat

        // After the next frame, from where the list stands to its newest end.
        function onScrollToEndRequested() {
            Qt.callLater(function() {
                toNewest.to = list.originY + list.contentHeight - list.height
                toNewest.restart()
            })
        }
    }
}
