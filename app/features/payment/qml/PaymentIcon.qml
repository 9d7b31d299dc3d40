import QtQuick

// A method's icon in a 46-unit square with rounded corners; the wallet placeholder while it loads,
// when there is none and when it does not decode. The provider decodes the icon off the UI thread
// at the shown size into a tile whose corners it rounds itself, so drawing it takes no clip.
Item {
    id: root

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
    Image {
        id: icon

        objectName: "payment-icon-image"
        anchors.fill: parent
        visible: status === Image.Ready
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        sourceSize: Qt.size(46 * Screen.devicePixelRatio, 46 * Screen.devicePixelRatio)
        source: root.url === "" ? "" : "image://payment-icon/" + encodeURIComponent(root.url)
    }
}
