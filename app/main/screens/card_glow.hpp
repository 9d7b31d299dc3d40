#pragma once

#include <QQuickImageProvider>

namespace tarvo::app {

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

} // namespace tarvo::app
