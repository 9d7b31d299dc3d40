import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// The home screen: the button group above the card group, scrolling, with the notification
// banner laid over the top. The simple view spreads the two groups evenly over the visible
// height; the full view keeps them together at the top.
Item {
    id: home

    required property HomePageController controller
    readonly property bool simple: home.controller.simpleView
    readonly property real sideMargin: home.simple ? 22 : 24
    readonly property real topMargin: home.simple ? 16 : 24
    readonly property real bottomMargin: home.simple ? 16 : 26

    Flickable {
        id: scroller

        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(home.simple ? height : 0, content.implicitHeight + home.topMargin + home.bottomMargin)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content

            objectName: "home-content"
            x: home.sideMargin
            y: home.topMargin
            width: scroller.width - 2 * home.sideMargin
            height: scroller.contentHeight - home.topMargin - home.bottomMargin
            spacing: 0

            Item { Layout.fillHeight: home.simple }

            ColumnLayout {
                id: buttonGroup

                Layout.fillWidth: true
                spacing: 0

                ConnectionStatusLabel {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 28
                    visible: !home.simple
                    text: home.controller.statusText
                    stateColor: home.controller.statusColor
                    pulsing: home.controller.statusPulsing
                }
                ConnectionButton {
                    Layout.alignment: Qt.AlignHCenter
                    controller: home.controller.button
                }
                HomeTunSwitch {
                    Layout.alignment: Qt.AlignRight
                    Layout.topMargin: 18
                    visible: home.controller.signedIn
                    tunEnabled: home.controller.tunEnabled
                    tooltip: home.controller.tunTooltip
                    onFlipped: (tun) => home.controller.flipTun(tun)
                }
            }

            Item {
                Layout.fillHeight: home.simple
                Layout.preferredHeight: home.simple ? 0 : 18
            }

            ColumnLayout {
                id: cardGroup

                Layout.fillWidth: true
                spacing: 14

                SimpleHomeNodeCard {
                    objectName: visible ? "home-node-card" : ""
                    Layout.fillWidth: true
                    visible: home.controller.nodeCard === "simple"
                    controller: home.controller
                }
                InfoActionCard {
                    objectName: visible ? "home-node-card" : ""
                    Layout.fillWidth: true
                    visible: home.controller.nodeCard === "info"
                    icon: "bolt"
                    accent: "#83D7FF"
                    caption: home.controller.nodeCaption
                    value: home.controller.nodeLabel
                    hint: home.controller.nodeHint
                    onTapped: home.controller.openNodes()

                    AppIcon {
                        name: "chevron"
                        color: "#91A1C6"
                        size: 18
                    }
                }
                NodeRow {
                    objectName: visible ? "home-node-card" : ""
                    Layout.fillWidth: true
                    visible: home.controller.nodeCard === "row"
                    row: home.controller.nodeRow
                }
                SupportActionCard {
                    objectName: home.controller.supportCard === "unread" ? "home-support-unread-card"
                                                                         : "home-support-diagnostic-card"
                    Layout.fillWidth: true
                    visible: home.controller.supportCard.length > 0
                    caption: home.controller.supportCaption
                    title: home.controller.supportTitle
                    hint: home.controller.supportHint
                    onTapped: home.controller.openSupport()

                    UnreadBadge {
                        visible: home.controller.supportCard === "unread"
                        count: home.controller.supportUnreadCount
                    }
                    AppIcon {
                        visible: home.controller.supportCard === "diagnostic"
                        name: "chevron"
                        color: "#91A1C6"
                        size: 18
                    }
                }
                GlassPanel {
                    objectName: "home-route-card"
                    Layout.fillWidth: true
                    visible: home.controller.signedIn
                    padding: 16
                    tappable: home.controller.routeCardEnabled
                    implicitHeight: routeRow.implicitHeight + 32
                    onTapped: home.controller.showRouteModePicker()

                    CardLeading {
                        id: routeRow

                        width: parent.width

                        AppIcon {
                            name: home.controller.routeIcon
                            color: home.controller.routeColor
                            size: 24
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            PlainLabel {
                                Layout.fillWidth: true
                                text: home.controller.routeLabel
                                font.bold: true
                                color: "#F2F6FF"
                                elide: Text.ElideRight
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: home.controller.routeDescription
                                font.pixelSize: 12
                                color: "#91A1C6"
                                wrapMode: Text.Wrap
                            }
                        }
                        AppIcon {
                            name: "chevron"
                            color: "#91A1C6"
                            size: 18
                        }
                    }
                }
            }

            Item { Layout.fillHeight: home.simple }
        }
    }
    NotificationBannerCard {
        visible: home.controller.bannerShown
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        title: home.controller.bannerTitle
        body: home.controller.bannerBody
        icon: home.controller.bannerIcon
        accent: home.controller.bannerColor
        onOpened: home.controller.openBanner()
    }
}
