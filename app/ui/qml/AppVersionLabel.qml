import QtQuick
import Tarvo.Ui

// The small muted version text ("v1.5.3") of the sign-in and main screens.
PlainLabel {
    objectName: "app-version-label"
    font.pixelSize: 12
    opacity: 0.6
}
