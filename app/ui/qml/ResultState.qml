import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tarvo.Ui

// The one result view (a payment went through, failed or waits): a scrolling column at most 470
// wide, centred, with the icon on a square tinted in the accent colour, the title, the message, an
// optional detail view and notice, and up to three buttons: primary, secondary and a text action.
// A button without a label is not shown.
Flickable {
    id: result

    required property string iconSource
    required property color accent
    required property string title
    required property string message
    property string iconKey: ""
    property string titleKey: ""
    property string messageKey: ""
    property Component detail: null
    property Component notice: null
    property string primaryLabel: ""
    property string primaryKey: ""
    property bool primaryEnabled: true
    property string secondaryLabel: ""
    property string secondaryKey: ""
    property bool secondaryEnabled: true
    property string textLabel: ""
    property string textKey: ""
    signal primaryPressed
    signal secondaryPressed
    signal textPressed

    contentHeight: Math.max(column.implicitHeight + 48, height)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBar {
        policy: result.height > 0 && result.contentHeight > result.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
    }

    ColumnLayout {
        id: column

        width: Math.min(result.width - 32, 470)
        x: (result.width - width) / 2
        y: Math.max(24, (result.height - implicitHeight) / 2)
        spacing: 14

        Rectangle {
            objectName: result.iconKey
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            radius: 22
            color: Qt.rgba(result.accent.r, result.accent.g, result.accent.b, 0.16)
            border.color: Qt.rgba(result.accent.r, result.accent.g, result.accent.b, 0.5)

            Image {
                anchors.centerIn: parent
                width: 36
                height: 36
                sourceSize: Qt.size(72, 72)
                source: result.iconSource
            }
        }
        PlainLabel {
            objectName: result.titleKey
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: result.title
            font.pixelSize: 22
            font.bold: true
            color: "#F2F6FF"
        }
        PlainLabel {
            objectName: result.messageKey
            Layout.fillWidth: true
            visible: result.message !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: result.message
            color: "#9FB0D6"
        }
        Loader {
            Layout.fillWidth: true
            sourceComponent: result.detail
            visible: result.detail !== null
        }
        Loader {
            Layout.fillWidth: true
            sourceComponent: result.notice
            visible: result.notice !== null
        }
        PrimaryButton {
            objectName: result.primaryKey
            Layout.fillWidth: true
            visible: result.primaryLabel !== ""
            enabled: result.primaryEnabled
            text: result.primaryLabel
            onClicked: result.primaryPressed()
        }
        SecondaryButton {
            objectName: result.secondaryKey
            Layout.fillWidth: true
            visible: result.secondaryLabel !== ""
            enabled: result.secondaryEnabled
            text: result.secondaryLabel
            onClicked: result.secondaryPressed()
        }
        ActionButton {
            objectName: result.textKey
            Layout.fillWidth: true
            kind: "text"
            visible: result.textLabel !== ""
            text: result.textLabel
            onClicked: result.textPressed()
        }
    }
}
