import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The floor of the start-up benchmark: a window in the client's style with one line of text.
Page {
    Material.theme: Material.Dark

    Label {
        anchors.centerIn: parent
        text: "Tarvo"
        font.pixelSize: 40
    }
}
