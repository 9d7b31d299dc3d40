import QtQuick
import Tarvo.Screens
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// The card of one node: flag, name over the probe line (a spinner while testing), the trailing
// mark; a press anywhere runs its tap action.
GlassPanel {
    id: card

    required property NodeRowController row

    padding: 16
    tappable: card.row.tappable
    implicitHeight: line.implicitHeight + 32
    onTapped: card.row.tap()

    CardLeading {
        id: line

        width: parent.width

        CountryFlagIcon {
            countryCode: card.row.countryCode
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            PlainLabel {
                objectName: "node-row-name"
                Layout.fillWidth: true
                text: card.row.name
                font.bold: true
                font.pixelSize: 15
                color: "#F2F6FF"
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6

                BusyIndicator {
                    visible: card.row.testing
                    running: card.row.testing
                    Layout.preferredWidth: 12
                    Layout.preferredHeight: 12
                    padding: 0
                }
                PlainLabel {
                    objectName: "node-row-probe"
                    Layout.fillWidth: true
                    text: card.row.probeText
                    color: card.row.probeColor
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }
        AppIcon {
            Layout.leftMargin: 8 - line.spacing // the name's column ends 8 pixels before the mark
            name: card.row.trailingIcon
            color: card.row.trailingColor
            size: 20
        }
    }
}
