import QtQuick

// A framed panel with rounded corners around its content.
Rectangle {
    default property alias content: holder.data
    property real padding: 14

    implicitHeight: holder.childrenRect.height + 2 * padding
    radius: 16
    color: "#14224A"
    border.color: "#26386A"

    Item {
        id: holder

        anchors.fill: parent
        anchors.margins: parent.padding
    }
}
