#pragma once

#include <QQuickImageProvider>

namespace tarvo::ui {

// "image://card-glow/<width>/<height>/<glow radius>/<spread>/<corner radius>/<AARRGGBB>/<radius>/
// <fill AARRGGBB>/<border AARRGGBB>/<border width>": a card and the soft glow around it as one
// nine-patch picture (CardGlow.qml). The glow has the same pixels as the rectangular glow effect
// of those inputs over an area of `width` × `height` (the card and the reach of the glow around
// it), with `corner radius` already limited to what the card allows; over it the card's rounded
// fill within its border, as a rectangle draws them. Every length is in the screen's pixels.
// Every card of one size and look shares the one picture, so a list of cards draws from one
// texture in the same batch, each card once, instead of a shader pass and a rectangle per card.
class CardGlowProvider final : public QQuickImageProvider {
public:
    static constexpr const char *kProviderId = "card-glow";

    CardGlowProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// "image://radial-gradient/<width>/<height>/<centre x>/<centre y>/<radius>/<round 0|1>/
// <inner AARRGGBB>/<outer position>/<outer AARRGGBB>": a picture of `width` × `height` filled with
// a radial gradient, the colour at each point taken at its distance from the centre (measured from
// the picture's top left corner) divided by `radius`: `inner` at the centre, blending to `outer` at
// `outer position` and `outer` beyond it, as the radial gradient effect of two stops draws it. With
// `round` 1 only the ellipse the picture holds is filled, with a smoothed edge. Every length is in
// the screen's pixels. Drawn once, it is shown by a plain image: no shader, so every renderer
// draws it, the software one included (RadialFade.qml).
class RadialGradientProvider final : public QQuickImageProvider {
public:
    static constexpr const char *kProviderId = "radial-gradient";

    RadialGradientProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace tarvo::ui
