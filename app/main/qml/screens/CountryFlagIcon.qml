import QtQuick
import Tarvo.Screens

// The flag of an exit country code in a 30 × 20 box, filling it cropped, never stretched; a globe
// when the code is missing, malformed, or has no flag.
Item {
    id: icon

    required property string countryCode
    readonly property url flag: CountryFlags.source(icon.countryCode)

    implicitWidth: 30
    implicitHeight: 20

    Image {
        objectName: "country-flag-image"
        anchors.fill: parent
        visible: icon.flag.toString().length > 0
        source: icon.flag
        fillMode: Image.PreserveAspectCrop
        sourceSize: Qt.size(60, 40)
        asynchronous: true
    }
    AppIcon {
        objectName: "country-flag-globe"
        visible: icon.flag.toString().length === 0
        anchors.centerIn: parent
        name: "globe"
        color: "#91A1C6"
        size: 19
    }
}
