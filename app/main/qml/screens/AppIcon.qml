import QtQuick
import Tarvo.Screens

// An icon of the screens' icon set ("house", "chevron", …) drawn in one colour. The picture is
// coloured when it is decoded ("?color=" of the asset pictures), so every renderer draws it, the
// software one too, without an effect pass per icon.
Item {
    id: icon

    required property string name
    property color color: "#FFFFFF"
    property int size: 24

    implicitWidth: icon.size
    implicitHeight: icon.size

    Image {
        anchors.fill: parent
        source: "image://asset/tarvo/app/icons/screens/" + icon.name + ".svg?color=" + encodeURIComponent(icon.color)
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
    }
}
