import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// The frame of a pushed page on the window background: the pages' one top bar (back button, the
// brand mark centred, the optional trailing action, a hairline under it), then the page's content
// in a column at most 470 pixels wide.
AuroraBackground {
    id: page

    required property PageController controller
    property Component trailing: null
    default property alias content: column.data

    PageTopBar {
        id: topBar

        width: parent.width
        trailing: page.trailing
        onBack: page.controller.back()
    }
    Item {
        id: column

        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 470)
    }
}
