import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// One item of the bottom bar: icon and label in teal with an indicator bar when selected,
// grey-blue otherwise; the whole item takes presses.
Item {
    id: item

    required property string key
    required property string icon
    required property string label
    required property bool selected
    property int badgeCount: 0

    signal tapped()

    objectName: "bottom-navigation-" + item.key
    Accessible.role: Accessible.Button
    Accessible.name: item.label

    Rectangle {
        objectName: "bottom-navigation-" + item.key + "-indicator"
        visible: item.selected
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        width: 58
        height: 3
        radius: 1.5
        color: "#58E3D3"
    }
    ColumnLayout {
        anchors.centerIn: parent
        spacing: 3

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 24
            implicitHeight: 24

            AppIcon {
                anchors.fill: parent
                name: item.icon
                color: item.selected ? "#58E3D3" : "#91A1C6"
            }
            UnreadBadge {
                objectName: "bottom-navigation-support-badge"
                visible: item.badgeCount > 0
                count: item.badgeCount
                x: parent.width - 6
                y: -6
            }
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: item.width - 8
            text: item.label
            font.pixelSize: 12
            font.weight: item.selected ? Font.DemiBold : Font.Normal
            color: item.selected ? "#58E3D3" : "#91A1C6"
            elide: Text.ElideRight
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: item.tapped()
    }
}
