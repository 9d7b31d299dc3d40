import QtQuick
import QtQuick.Layouts
import Tarvo.Ui

// A rounded box tinted with its tone: red for errors (a "!" in a circle), blue for information,
// with the icon in the tone and the text in small muted type.
Rectangle {
    id: notice

    required property string text
    property string icon: ""
    property bool error: true
    readonly property color tone: error ? "#FF7B8B" : "#83D7FF"

    implicitHeight: row.implicitHeight + 24
    radius: 14
    color: Qt.rgba(tone.r, tone.g, tone.b, 0.10)
    border.color: Qt.rgba(tone.r, tone.g, tone.b, 0.35)

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: 12
        spacing: 10

        Image {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            sourceSize: Qt.size(36, 36)
            source: notice.icon !== "" ? "qrc:/qt/qml/Tarvo/Payment/icons/" + notice.icon + ".svg"
                  : notice.error ? "qrc:/qt/qml/Tarvo/Ui/icons/error.svg" : "qrc:/qt/qml/Tarvo/Payment/icons/coin.svg"
        }
        PlainLabel {
            objectName: notice.objectName === "" ? "" : notice.objectName + "-text"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: notice.text
            font.pixelSize: 13
            color: "#C9D4EE"
        }
    }
}
