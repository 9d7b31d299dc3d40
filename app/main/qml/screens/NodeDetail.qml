import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// One text of a node's detail lines in 12 pixels: a label sets its column's width (52 at least,
// never cut), a value fills the rest and wraps at words.
PlainLabel {
    property bool value: false

    Layout.minimumWidth: value ? 0 : Math.max(52, implicitWidth)
    Layout.fillWidth: value
    font.pixelSize: 12
    wrapMode: value ? Text.WordWrap : Text.NoWrap
}
