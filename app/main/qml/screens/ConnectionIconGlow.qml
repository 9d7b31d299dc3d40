import QtQuick
import Qt5Compat.GraphicalEffects

// The power icon's green glow while connected: its glyph blurred and coloured.
Glow {
    required property Item glyph

    objectName: "home-connection-glow"
    source: glyph
    radius: 20
    samples: 41
    color: Qt.rgba(0.396, 0.91, 0.718, 0.92)
}
