import QtQuick

// A radial gradient of two colours over the item, as the radial gradient effect of two stops draws
// it: `innerColor` at `centre`, blending to `outerColor` at `outerPosition` × the radius from it and
// `outerColor` beyond. The centre is given as shares of the item's width and height, the radius as
// a share of its width: the picture's name then follows from the item's size alone, and a size
// that changes never asks for a picture of old and new values mixed. With `round` only the
// ellipse the item holds is filled. Drawn once as a picture and shown as an image, so every
// renderer draws it, the software one included, and no shader is loaded for it.
Image {
    id: fade

    property point centre: Qt.point(0.5, 0.5)
    property real relativeRadius: 1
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
                                            fade.centre.x * fade.width * fade.pixelRatio,
                                            fade.centre.y * fade.height * fade.pixelRatio,
                                            fade.relativeRadius * fade.width * fade.pixelRatio, fade.round ? 1 : 0,
                                            fade.innerColor.toString().slice(1), fade.outerPosition,
                                            fade.outerColor.toString().slice(1)].join("/")
            : ""
}
