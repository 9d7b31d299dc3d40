import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// The banner of one notification at the top of the home screen: border and background in the
// priority colour, the kind's icon, title and body on up to two lines each, a chevron;
// a press opens it. Loaded by the home page while it shows a banner.
Rectangle {
    id: banner

    required property HomePageController controller
    readonly property string title: banner.controller.bannerTitle
    readonly property string body: banner.controller.bannerBody
    readonly property string icon: banner.controller.bannerIcon
    readonly property color accent: banner.controller.bannerColor

    objectName: "notification-home-banner"
    implicitHeight: row.implicitHeight + 24
    radius: 18
    border.color: Qt.rgba(banner.accent.r, banner.accent.g, banner.accent.b, 0.42)
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Qt.rgba(banner.accent.r, banner.accent.g, banner.accent.b, 0.15) }
        GradientStop { position: 1; color: "#E60B1430" }
    }

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        AppIcon {
            name: banner.icon
            color: banner.accent
            size: 22
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            PlainLabel {
                objectName: "notification-home-banner-title"
                Layout.fillWidth: true
                text: banner.title
                font.bold: true
                color: "#F2F6FF"
                // Whole on a narrow window: a long title goes on to a second line.
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
            PlainLabel {
                objectName: "notification-home-banner-body"
                Layout.fillWidth: true
                text: banner.body
                font.pixelSize: 12
                color: "#91A1C6"
                wrapMode: Text.WordWrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
        }
        AppIcon {
            name: "chevron"
            color: "#91A1C6"
            size: 18
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: banner.controller.openBanner()
    }
}
