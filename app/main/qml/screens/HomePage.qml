import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// The home screen: the notification banner at the top, and below it the button group above the
// card group in a clipped scrolling area. The simple view spreads the two groups evenly over the
// visible height; the full view keeps them together at the top. On a short window the connection
// button and the gaps around it shrink (to `buttonScale`) so that everything fits; where even the
// smallest button leaves too little room, the area scrolls. The banner, the TUN switch and the
// cards are loaded by their address when a state first shows them: a start loads the views of
// only those it shows.
Item {
    id: home

    required property HomePageController controller
    readonly property bool simple: home.controller.simpleView
    readonly property real sideMargin: home.simple ? 22 : 24
    // The full view's gaps shrink with the button; the simple view's margins stay.
    readonly property real topMargin: home.simple ? 16 : 24 * home.buttonScale
    readonly property real bottomMargin: home.simple ? 16 : 26 * home.buttonScale
    // What scales with the button: its 258-pixel square and the full view's gaps (above and below
    // the group, under the status, above the TUN switch and above the cards).
    readonly property real scaledHeight: 258 + (home.simple ? 0 : 24 + 26 + 28 + 18)
                                         + (home.controller.signedIn ? 18 : 0)
    // Everything else in the scrolling area, at its natural size.
    readonly property real fixedHeight: (home.simple ? 32 : statusLabel.implicitHeight) + cardGroup.implicitHeight
                                        + (home.controller.signedIn ? tunSwitch.implicitHeight : 0)
    // A few pixels to spare: the layouts round each item's size to whole pixels.
    readonly property real buttonScale: Math.max(0.55, Math.min(1, (scroller.height - home.fixedHeight - 4)
                                                                   / home.scaledHeight))

    Loader {
        id: bannerCard

        active: home.controller.bannerShown
        visible: active
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        Component.onCompleted: setSource(Qt.resolvedUrl("NotificationBannerCard.qml"),
                                         {"controller": home.controller})
    }
    Flickable {
        id: scroller

        objectName: "home-scroller"
        anchors.top: bannerCard.visible ? bannerCard.bottom : parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentWidth: width
        contentHeight: Math.max(home.simple ? height : 0, content.implicitHeight + home.topMargin + home.bottomMargin)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        // Shown while there is more to scroll to: the cue that a card lies below.
        ScrollBar.vertical: ScrollBar {
            objectName: "home-scroll-bar"
            policy: ScrollBar.AlwaysOn
            visible: scroller.contentHeight > scroller.height + 0.5
        }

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
                Layout.preferredWidth: content.width
                spacing: 0

                ConnectionStatusLabel {
                    id: statusLabel

                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 28 * home.buttonScale
                    visible: !home.simple
                    text: home.controller.statusText
                    stateColor: home.controller.statusColor
                    pulsing: home.controller.statusPulsing
                }
                // The button keeps its drawing and is scaled as a whole.
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 258 * home.buttonScale
                    implicitHeight: 258 * home.buttonScale

                    ConnectionButton {
                        anchors.centerIn: parent
                        scale: home.buttonScale
                        controller: home.controller.button
                    }
                }
                Loader {
                    id: tunSwitch

                    Layout.alignment: Qt.AlignRight
                    Layout.topMargin: 18 * home.buttonScale
                    active: home.controller.signedIn
                    visible: active
                    Component.onCompleted: setSource(Qt.resolvedUrl("HomeTunSwitch.qml"),
                                                     {"controller": home.controller})
                }
            }

            Item {
                Layout.fillHeight: home.simple
                Layout.preferredHeight: home.simple ? 0 : 18 * home.buttonScale
            }

            ColumnLayout {
                id: cardGroup

                Layout.fillWidth: true
                spacing: 14

                // The cards the state does not show are not made: only one node card at a time.
                Loader {
                    Layout.fillWidth: true
                    active: home.controller.nodeCard === "simple"
                    visible: active
                    Component.onCompleted: setSource(Qt.resolvedUrl("SimpleHomeNodeCard.qml"),
                                                     {"objectName": "home-node-card", "controller": home.controller})
                }
                Loader {
                    Layout.fillWidth: true
                    active: home.controller.nodeCard === "info"
                    visible: active
                    sourceComponent: InfoActionCard {
                        objectName: "home-node-card"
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
                }
                Loader {
                    Layout.fillWidth: true
                    active: home.controller.nodeCard === "row"
                    visible: active
                    Component.onCompleted: setSource(Qt.resolvedUrl("NodeRow.qml"),
                                                     {"objectName": "home-node-card", "row": home.controller.nodeRow})
                }
                Loader {
                    Layout.fillWidth: true
                    active: home.controller.supportCard.length > 0
                    visible: active
                    Component.onCompleted: setSource(Qt.resolvedUrl("HomeSupportCard.qml"),
                                                     {"controller": home.controller})
                }
                Loader {
                    Layout.fillWidth: true
                    active: home.controller.signedIn
                    visible: active
                    sourceComponent: routeCard
                }
            }

            Item { Layout.fillHeight: home.simple }
        }
    }

    // The route card, made while signed in.
    Component {
        id: routeCard

        GlassPanel {
            objectName: "home-route-card"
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
                    Layout.preferredWidth: 1 // the row gives the width, not the wrapped text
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
}
