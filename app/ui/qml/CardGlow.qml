import QtQuick

// A soft glow around the item's area, the rectangular glow effect of the same inputs, and
// optionally the card itself over it, drawn from a small nine-patch picture that every card of
// one size and look shares: a list of cards draws from one texture, each card once, instead of
// a shader pass and a rectangle per card.
Item {
    id: glow

    property real glowRadius: 0
    property real spread: 0
    property color color: "white"
    property real cornerRadius: glowRadius
    // The card itself over the glow, drawn in the same picture: its fill within a border, with
    // rounded corners. None by default.
    property real radius: 0
    property color fill: "transparent"
    property color borderColor: "transparent"
    property real borderWidth: 0
    // The corner is at most half the shorter side plus the glow, and the glow reaches that far
    // beyond the item.
    readonly property real corner: Math.max(0, Math.min(glow.cornerRadius, Math.min(glow.width, glow.height) / 2 + glow.glowRadius))
    readonly property real reach: glow.glowRadius + glow.corner
    // The picture is drawn in the screen's pixels, every length scaled by its ratio: on a scaled
    // screen the picture is taken as that screen's, and the card's edges stay as sharp as a
    // rectangle's. A wide glow without a card is smooth enough to be drawn at a lower ratio, in a
    // fraction of the memory: its picture is then shown smaller by that share and scaled up.
    property real pixelRatio: Screen.devicePixelRatio
    readonly property real share: glow.pixelRatio / Screen.devicePixelRatio

    BorderImage {
        id: picture

        x: -glow.reach
        y: -glow.reach
        width: (glow.width + 2 * glow.reach) * glow.share
        height: (glow.height + 2 * glow.reach) * glow.share
        transformOrigin: Item.TopLeft
        scale: 1 / glow.share
        // None until the item has its size: the sizes it passes through while laid out would each
        // make a picture of their own.
        source: glow.width > 0 && glow.height > 0
                ? "image://card-glow/" + [(glow.width + 2 * glow.reach) * glow.pixelRatio,
                                          (glow.height + 2 * glow.reach) * glow.pixelRatio,
                                          glow.glowRadius * glow.pixelRatio, glow.spread, glow.corner * glow.pixelRatio,
                                          glow.color.toString().slice(1), glow.radius * glow.pixelRatio,
                                          glow.fill.toString().slice(1), glow.borderColor.toString().slice(1),
                                          glow.borderWidth * glow.pixelRatio].join("/")
                : ""
        // The picture's sides are in the screen's pixels, its borders in the item's units.
        border.left: Math.max(0, (picture.sourceSize.width - 1) / 2 / Screen.devicePixelRatio)
        border.right: picture.border.left
        border.top: Math.max(0, (picture.sourceSize.height - 1) / 2 / Screen.devicePixelRatio)
        border.bottom: picture.border.top
    }
}
