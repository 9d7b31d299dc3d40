import QtQuick
import Tarvo.Ui

// The trial a new registration receives: a small rounded box with a gift and two lines, the offer
// in bold and its rules muted below. Its owner hands it both texts (ui::trialOfferTexts) and hides
// it without an offer.
Rectangle {
    id: banner

    required property string offerText
    required property string detailText

    readonly property color successColor: "#8ee6b0"

    objectName: "trial-offer-banner"
    implicitHeight: Math.max(lines.implicitHeight, gift.height) + 24
    radius: 12
    color: "#1f26a269"
    border.color: "#5926a269"

    Image {
        id: gift

        objectName: "trial-offer-gift"
        x: 12
        y: 12
        width: 24
        height: 24
        source: "image://asset/qt/qml/Tarvo/Ui/icons/gift.svg?color=" + encodeURIComponent(banner.successColor)
        sourceSize: Qt.size(48, 48)
    }

    Column {
        id: lines

        anchors.left: gift.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 12
        spacing: 4

        PlainLabel {
            objectName: "trial-offer-text"
            width: parent.width
            text: banner.offerText
            wrapMode: Text.Wrap
            font.bold: true
            color: banner.successColor
        }
        PlainLabel {
            objectName: "trial-offer-detail"
            width: parent.width
            text: banner.detailText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: "#91A1C6"
        }
    }
}
