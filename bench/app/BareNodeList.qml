import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The floor of the node list benchmark: a bare list of 1,000 rows in the client's style, each a
// rounded dark card with a name and a line of text.
Page {
    Material.theme: Material.Dark

    ListView {
        objectName: "bare-node-list"
        anchors.fill: parent
        anchors.margins: 20
        model: 1000
        spacing: 10
        reuseItems: true

        delegate: Rectangle {
            required property int index

            width: ListView.view.width
            height: 78
            radius: 20
            color: "#B3101B38"
            border.color: "#24FFFFFF"

            Column {
                anchors.verticalCenter: parent.verticalCenter
                x: 16
                spacing: 3

                Label {
                    text: "Node " + index
                    font.bold: true
                    color: "#F2F6FF"
                }
                Label {
                    text: (index % 900 + 40) + " ms"
                    font.pixelSize: 12
                    color: "#65E8B7"
                }
            }
        }
    }
}
