import QtQuick

// A method's icon in a 46-unit square with rounded corners; the wallet placeholder while it loads,
// when there is none and when it does not decode.
Item {
    required property string url

    implicitWidth: 46
    implicitHeight: 46

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "#1C3572"
        visible: icon.status !== Image.Ready

        Image {
            anchors.centerIn: parent
            width: 22
            height: 22
            sourceSize: Qt.size(44, 44)
            source: "qrc:/qt/qml/Tarvo/Payment/icons/wallet.svg"
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        clip: true
        color: "transparent"
        visible: icon.status === Image.Ready

        Image {
            id: icon

            objectName: "payment-icon-image"
            anchors.fill: parent
            asynchronous: true
            fillMode: Image.PreserveAspectFit
            sourceSize: Qt.size(92, 92)
            source: parent.parent.url === "" ? "" : "image://payment-icon/" + encodeURIComponent(parent.parent.url)
        }
    }
}
