import QtQuick
import QtQuick.Controls

// The placeholder root view: the product name and the installed version.
Page {
    id: root

    required property string version

    Column {
        anchors.centerIn: parent
        spacing: 8

        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tarvo"
            font.pixelSize: 40
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "app-version-label"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "v" + root.version
            opacity: 0.6
        }
    }
}
