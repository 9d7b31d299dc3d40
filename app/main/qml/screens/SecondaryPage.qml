import QtQuick
import Tarvo.Screens
import QtQuick.Layouts

// The frame of a pushed page on the window background: a back button, the brand mark centred
// between equal side slots, the optional trailing action, then the page's content in a column at
// most 470 pixels wide.
AuroraBackground {
    id: page

    required property PageController controller
    property Component trailing: null
    default property alias content: column.data

    Item {
        id: topBar

        width: parent.width
        height: 58

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 8

            Item {
                Layout.preferredWidth: 1
                Layout.fillWidth: true
                Layout.fillHeight: true

                PageBackButton {
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: page.controller.back()
                }
            }
            BrandMark {
                Layout.alignment: Qt.AlignCenter
            }
            Item {
                Layout.preferredWidth: 1
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: page.trailing
                }
            }
        }
    }
    Item {
        id: column

        anchors.top: topBar.bottom
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 470)
    }
}
