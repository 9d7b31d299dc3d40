#pragma once

#include <QImage>
#include <QQuickImageProvider>

namespace tarvo::app {

// "image://card-glow/<width>/<height>/<glow radius>/<spread>/<corner radius>/<AARRGGBB>": the
// soft glow around a card as a nine-patch picture (CardGlow.qml), the same pixels as the
// rectangular glow effect of those inputs over an area of `width` × `height` (the card and the
// reach of the glow around it), with `corner radius` already limited to what the card allows.
// Every card of one size and colour shares the one picture, so a list of cards draws its glows
// from one texture in the same batch instead of one shader pass per card.
class CardGlowProvider final : public QQuickImageProvider {
public:
    static constexpr const char *kProviderId = "card-glow";

    CardGlowProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// The glow's picture: odd on each side, its middle row and column the part that stretches, its
// corners drawn one to one. A null image when `id` is malformed.
[[nodiscard]] QImage cardGlowImage(const QString &id);

} // namespace tarvo::app
