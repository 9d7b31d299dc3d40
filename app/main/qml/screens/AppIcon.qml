import QtQuick
import Tarvo.Screens
import Qt5Compat.GraphicalEffects

// An icon of the screens' icon set ("house", "chevron", …) drawn in one colour.
Item {
    id: icon

    required property string name
    property color color: "#FFFFFF"
    property int size: 24

    implicitWidth: icon.size
    implicitHeight: icon.size

    Image {
        id: glyph

        anchors.fill: parent
        source: "image://asset/tarvo/app/icons/screens/" + icon.name + ".svg"
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
        visible: false
    }
    ColorOverlay {
        anchors.fill: parent
        source: glyph
        color: icon.color
    }
}
