import QtQuick
import Tarvo.Ui

// The pages pushed over the main window, each shown by its own view; only the top one is visible
// and takes input, so the window below never sees a press meant for a page, nor the pointer's
// hover (a button under the page would keep its hover look and tooltip).
Item {
    id: pageLayer

    required property PageNavigator navigator

    visible: pageLayer.navigator.depth > 0

    Repeater {
        model: pageLayer.navigator

        delegate: Item {
            id: entry

            required property QtObject controller
            required property url view
            required property bool covered

            anchors.fill: parent
            visible: !entry.covered

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                hoverEnabled: true
            }
            Loader {
                anchors.fill: parent
                Component.onCompleted: setSource(entry.view, {"controller": entry.controller})
            }
        }
    }
}
