import QtQuick
import Tarvo.Ui
import Tarvo.Screens

// A pushed page in the page frame for the tests and the screenshots: a header, a line of text and,
// when a Telegram button controller is given, the frame's messenger button.
SecondaryPage {
    id: page

    readonly property SupportTelegramButtonController telegram: page.controller.telegram

    trailing: page.telegram === null ? null : telegramButton

    Component {
        id: telegramButton

        SupportTelegramButton {
            controller: page.telegram
        }
    }
    Column {
        objectName: "demo-page-content"
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12

        PageHeader {
            width: parent.width
            title: "Tarvo Support"
        }
        PlainLabel {
            width: parent.width
            wrapMode: Text.Wrap
            color: "#C4CEE6"
            text: "The page's own content stands here."
        }
    }
}
