import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// A caption above a group of the account screen: muted, semi-bold, slightly spaced, 8 above the group.
PlainLabel {
    required property var metrics

    bottomPadding: 8
    color: "#91A1C6"
    font.pixelSize: metrics.membershipActionSize
    font.weight: Font.DemiBold
    font.letterSpacing: 0.4
    horizontalAlignment: Text.AlignLeft
    elide: Text.ElideRight
}
