import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// The membership strip under the account card: the crown, "Membership" and until when it is
// valid, and the action that opens the purchase page. A disabled banner is drawn at half opacity
// and ignores taps.
Rectangle {
    id: banner

    required property SettingsPageController controller
    required property var metrics

    objectName: "settings-renew-button"
    implicitHeight: banner.metrics.membershipHeight
    radius: 18
    opacity: banner.controller.bannerEnabled ? 1 : 0.5
    border.color: "#3383D7FF"
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: "#1E4C9A" }
        GradientStop { position: 1; color: "#173474" }
    }

    MouseArea {
        anchors.fill: parent
        enabled: banner.controller.bannerEnabled
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: banner.controller.openPayments()
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: banner.metrics.bannerSideMargin
        anchors.rightMargin: banner.metrics.bannerSideMargin
        spacing: 0

        Rectangle {
            Layout.preferredWidth: banner.metrics.membershipIconSize
            Layout.preferredHeight: banner.metrics.membershipIconSize
            radius: width / 2
            color: "#2683D7FF"
            border.color: "#8083D7FF"
            border.width: 1

            SettingsCrownIcon {
                anchors.centerIn: parent
                size: banner.metrics.crownSize
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            // The date stays whole; the action label gives way first.
            Layout.minimumWidth: Math.min(detailLabel.implicitWidth, 180)
            Layout.leftMargin: banner.metrics.bannerTextGap
            Layout.rightMargin: 8
            spacing: banner.metrics.bannerLineGap

            PlainLabel {
                Layout.fillWidth: true
                text: banner.controller.bannerTitle
                color: "#F2F6FF"
                font.bold: true
                font.pixelSize: banner.metrics.membershipTitleSize
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            PlainLabel {
                id: detailLabel

                objectName: "settings-banner-detail"
                Layout.fillWidth: true
                text: banner.controller.bannerDetail
                color: "#B7C3E0"
                font.pixelSize: banner.metrics.membershipDetailSize
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        PlainLabel {
            objectName: "settings-banner-action"
            // Gives way when the date needs the room: a long label (Russian) goes on to a second
            // line; only what two lines cannot hold is cut with an ellipsis.
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.maximumWidth: implicitWidth
            horizontalAlignment: Text.AlignRight
            text: banner.controller.bannerAction
            color: "#83D7FF"
            font.bold: true
            font.pixelSize: banner.metrics.membershipActionSize
            wrapMode: Text.WordWrap
            elide: Text.ElideRight
            maximumLineCount: 2
        }
        AppIcon {
            Layout.leftMargin: 2
            name: "chevron"
            color: "#83D7FF"
            size: banner.metrics.bannerChevronSize
        }
    }
}
