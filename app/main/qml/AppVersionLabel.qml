import QtQuick
import QtQuick.Controls

// The small muted version text ("v1.5.3") of the sign-in and main screens.
Label {
    objectName: "app-version-label"
    textFormat: Text.PlainText
    font.pixelSize: 12
    opacity: 0.6
}
