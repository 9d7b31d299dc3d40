import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// The red count pill of the bell and beside support entries: the count up to 99, "99+" above, with
// extra room at the sides from 10 on; white on a red dark enough for the count to read.
Rectangle {
    id: badge

    required property int count

    implicitWidth: Math.max(20, label.implicitWidth + (UnreadCount.wide(badge.count) ? 10 : 0) + 8)
    implicitHeight: 20
    radius: height / 2
    color: "#D32F2F"
    border.color: "#FF8A80"

    PlainLabel {
        id: label

        objectName: badge.objectName.length > 0 ? badge.objectName + "-text" : ""
        anchors.centerIn: parent
        text: UnreadCount.text(badge.count)
        color: "#FFFFFF"
        font.pixelSize: 11
        font.weight: Font.ExtraBold
    }
}
