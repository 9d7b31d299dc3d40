import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Screens

// A button of the chat whose label is plain text, with an optional icon of the screens' set before it.
Button {
    id: button

    property string iconName
    property color labelColor: button.flat ? "#83D7FF" : "#F2F6FF"

    contentItem: RowLayout {
        spacing: 6

        AppIcon {
            visible: button.iconName !== ""
            name: button.iconName !== "" ? button.iconName : "speech"
            color: button.labelColor
            size: 16
        }
        PlainLabel {
            Layout.fillWidth: true
            text: button.text
            font: button.font
            color: button.labelColor
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
}
