import QtQuick

// The rounded square of a device's system: its colour and its picture, which screen readers skip.
Rectangle {
    id: tile

    required property color tileColor
    required property url picture

    implicitWidth: 44
    implicitHeight: 44
    radius: 12
    color: tile.tileColor
    Accessible.ignored: true

    Image {
        anchors.centerIn: parent
        width: 24
        height: 24
        source: tile.picture
        sourceSize: Qt.size(48, 48)
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        smooth: true
    }
}
