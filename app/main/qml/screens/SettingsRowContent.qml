import QtQuick
import Tarvo.Screens
import QtQuick.Layouts
import Tarvo.Ui

// One row of a group on the account screen: the leading view, the label in bold on one line, and
// the trailing view. With `tappable` the whole row answers taps.
Item {
    id: row

    required property var metrics
    required property string label
    property color labelColor: "#F2F6FF"
    property real minimumHeight: row.metrics.settingsRowHeight
    property bool tappable: false
    property alias leading: leadingSlot.data
    default property alias trailing: trailingSlot.data

    signal tapped()

    implicitHeight: Math.max(row.minimumHeight, content.implicitHeight + 16)

    Rectangle {
        anchors.fill: parent
        color: touch.pressed ? "#14FFFFFF" : "transparent"
    }
    MouseArea {
        id: touch

        anchors.fill: parent
        enabled: row.tappable
        cursorShape: row.tappable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: row.tapped()
    }
    RowLayout {
        id: content

        anchors.verticalCenter: parent.verticalCenter
        x: row.metrics.rowSideMargin
        width: row.width - 2 * row.metrics.rowSideMargin
        spacing: 8

        Item {
            id: leadingSlot

            Layout.rightMargin: row.metrics.rowLeadingGap - 8
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        PlainLabel {
            objectName: row.objectName.length > 0 ? row.objectName + "-label" : ""
            Layout.fillWidth: true
            text: row.label
            color: row.labelColor
            font.bold: true
            font.pixelSize: row.metrics.accountPadding
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            id: trailingSlot

            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }
}
