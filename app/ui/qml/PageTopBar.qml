import QtQuick
import QtQuick.Layouts
import Tarvo.Ui

// The top bar of every page: the 42-pixel rounded back button at the left, the brand mark (or a
// page's short title) centred between two equal side slots, an optional trailing control at the
// right, and a hairline under it that sets the bar apart from content scrolled beneath it.
Item {
    id: bar

    property string title: ""
    property string titleKey: ""
    property string backKey: "secondary-page-back-button"
    property string backLabel: ""
    property bool backEnabled: true
    property Component trailing: null
    signal back

    implicitHeight: 58

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 8

        Item {
            Layout.preferredWidth: 1
            Layout.minimumWidth: 42
            Layout.fillWidth: true
            Layout.fillHeight: true

            PageBackButton {
                objectName: bar.backKey
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                enabled: bar.backEnabled
                Accessible.name: bar.backLabel
                onClicked: bar.back()
            }
        }
        BrandMark {
            Layout.alignment: Qt.AlignCenter
            visible: bar.title === ""
        }
        PlainLabel {
            objectName: bar.titleKey
            Layout.alignment: Qt.AlignCenter
            Layout.maximumWidth: bar.width - 24 - 2 * (42 + 8)
            visible: bar.title !== ""
            text: bar.title
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 17
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: "#F2F6FF"
        }
        Item {
            Layout.preferredWidth: 1
            Layout.minimumWidth: 42
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                sourceComponent: bar.trailing
            }
        }
    }
    Rectangle {
        objectName: "page-top-bar-divider"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#1AFFFFFF"
    }
}
