import QtQuick
import Tarvo.Screens
import Qt5Compat.GraphicalEffects

// A square picture with rounded corners.
Item {
    id: picture

    required property real size
    required property real cornerRadius
    required property url source

    implicitWidth: picture.size
    implicitHeight: picture.size

    Image {
        id: image

        anchors.fill: parent
        source: picture.source
        sourceSize: Qt.size(picture.size * 2, picture.size * 2)
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        source: image
        maskSource: Rectangle {
            width: picture.size
            height: picture.size
            radius: picture.cornerRadius
        }
    }
}
