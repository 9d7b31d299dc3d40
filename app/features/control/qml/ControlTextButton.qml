import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvo.Ui

// A flat text action of the sign-in form ("Forgot password?", the mode toggle), in the accent
// colour, fainter while disabled.
Button {
    id: root

    required property string fieldName

    objectName: root.fieldName
    flat: true
    leftPadding: 8
    rightPadding: 8
    font.capitalization: Font.MixedCase
    font.weight: Font.DemiBold

    contentItem: PlainLabel {
        text: root.text
        font: root.font
        color: root.Material.accentColor
        opacity: root.enabled ? 1 : 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
    }
}
