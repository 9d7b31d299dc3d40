import QtQuick
import Tarvo.Ui

// A button of the payment pages: the shared button ("primary", "secondary" or "text"), with an
// optional icon of the payment pages' set by name.
ActionButton {
    property string iconName: ""

    iconPath: iconName === "" ? "" : "qt/qml/Tarvo/Payment/icons/" + iconName + ".svg"
}
