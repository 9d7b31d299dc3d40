import QtQuick
import Tarvo.Ui

// A button of the chat: the shared button ("primary", "secondary" or "text"), with an optional icon
// of the screens' set by name.
ActionButton {
    property string iconName: ""

    iconPath: iconName === "" ? "" : "tarvo/app/icons/screens/" + iconName + ".svg"
}
