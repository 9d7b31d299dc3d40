import QtQuick
import QtQuick.Window

// A radial gradient of two colours over the item, as the radial gradient effect of two stops draws
// it: `innerColor` at the centre (the item's, moved by the offsets), blending to `outerColor` at
// `outerPosition` × `radius` from it. With `round` only the ellipse the item holds is filled. Drawn
// once as a picture and shown as an image, so every renderer draws it, the software one included,
// and no shader is loaded for it.
Image {
    id: fade

    property real horizontalOffset: 0
    property real verticalOffset: 0
    property real radius: fade.width
    property color innerColor: "white"
    property real outerPosition: 1
    property color outerColor: "transparent"
    property bool round: false
    // The picture's pixels per unit: the screen's by default. A fade over hundreds of pixels is
    // smooth enough to be drawn at a lower ratio and stretched, in a fraction of the memory.
    property real pixelRatio: Screen.devicePixelRatio

    // None until the item has its size: the sizes it passes through while laid out would each
    // make a picture of their own.
    source: fade.width > 0 && fade.height > 0
            ? "image://radial-gradient/" + [fade.width * fade.pixelRatio, fade.height * fade.pixelRatio,
                                            (fade.width / 2 + fade.horizontalOffset) * fade.pixelRatio,
                                            (fade.height / 2 + fade.verticalOffset) * fade.pixelRatio,
                                            fade.radius * fade.pixelRatio, fade.round ? 1 : 0,
                                            fade.innerColor.toString().slice(1), fade.outerPosition,
                                            fade.outerColor.toString().slice(1)].join("/")
            : ""
}
