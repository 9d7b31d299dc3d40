import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// The place of the plan purchase page: its frame and title.
SecondaryPage {
    id: page

    objectName: "payment-stand-in-page"

    PlainLabel {
        anchors.top: parent.top
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        text: page.controller.title
        font.pixelSize: 22
        font.bold: true
        color: "#F2F6FF"
    }
}
