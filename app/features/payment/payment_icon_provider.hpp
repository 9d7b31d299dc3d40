#pragma once

#include <QQuickAsyncImageProvider>

namespace tarvo::app {

class PaymentIconCache;

// "image://payment-icon/<percent-encoded icon URL>": the icon file of the cache, decoded on a pool
// thread to fit the size shown and centred in a square tile with rounded corners. Only PNG, JPEG and WebP are decoded, told apart by the file's content (never its
// name), within QImageReader's allocation limit; anything else fails, and the view shows its
// placeholder. The cache is used on the UI thread, whatever thread asks.
class PaymentIconProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char *kProviderId = "payment-icon";

    explicit PaymentIconProvider(PaymentIconCache &cache) : _cache(cache) {}

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    PaymentIconCache &_cache;
};

// The view's tile: a square of 46 units with corners of 12.
inline constexpr double kPaymentIconSide = 46;
inline constexpr double kPaymentIconRadius = 12;

// The icon file decoded to fit `size` (its own size when `size` is empty); a null image for a file
// that is not PNG, JPEG or WebP by its content, or does not decode.
[[nodiscard]] QImage decodePaymentIcon(const QString &path, const QSize &size);

// `icon` centred in a transparent square tile of `size` (of the icon's longer side when `size` is
// empty), its corners rounded as the view's tile.
[[nodiscard]] QImage roundedPaymentTile(const QImage &icon, const QSize &size);

} // namespace tarvo::app
