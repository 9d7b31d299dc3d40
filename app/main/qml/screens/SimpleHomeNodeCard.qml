import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// The node card of the simple home view: the flag, "Current node" over the node's label, and
// "Change" with a chevron.
GlassPanel {
    id: card

    required property HomePageController controller

    padding: 16
    tappable: true
    implicitHeight: row.implicitHeight + 32
    onTapped: card.controller.openNodes()

    CardLeading {
        id: row

        width: parent.width

        CountryFlagIcon {
            countryCode: card.controller.nodeCountryCode
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            PlainLabel {
                Layout.fillWidth: true
                text: card.controller.nodeCaption
                font.pixelSize: 12
                color: "#91A1C6"
                elide: Text.ElideRight
            }
            PlainLabel {
                objectName: "home-node-label"
                Layout.fillWidth: true
                text: card.controller.nodeLabel
                font.bold: true
                font.pixelSize: 16
                color: "#F2F6FF"
                elide: Text.ElideRight
            }
        }
        PlainLabel {
            text: card.controller.changeNodeText
            color: "#83D7FF"
            font.pixelSize: 13
        }
        AppIcon {
            Layout.leftMargin: -10
            name: "chevron"
            color: "#91A1C6"
            size: 18
        }
    }
}
