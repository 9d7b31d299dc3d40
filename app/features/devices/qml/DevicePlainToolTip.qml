import QtQuick
import QtQuick.Controls
import Tarvo.Ui

// A tooltip whose text never renders markup (it may hold a device name from the server).
ToolTip {
    id: tip

    delay: 500
    contentItem: PlainLabel {
        text: tip.text
        color: "#F2F6FF"
    }
}
