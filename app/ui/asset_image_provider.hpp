#pragma once

#include <QQuickImageProvider>

class QQmlEngine;

namespace tarvo::ui {

// The application's own pictures from the resources as "image://asset/<resource path>", decoded
// by the one image reader their suffix names, at the size Qt Quick gives a file of the same
// `sourceSize` (an Image that stretches). A file URL would make Qt Quick ask every installed image
// plug-in what it reads before the first picture is shown; this way a screen of icons loads only
// the reader it draws with.
// "image://asset/<resource path>?color=%23RRGGBB" (or %23AARRGGBB, the text of a QML colour) draws
// a one-colour icon in that colour as Qt's colour overlay effect would, but as a plain picture:
// every renderer draws it, the software renderer too, with no effect pass per icon. A colour in any
// other form draws nothing. "image://asset/<resource path>?corner=0.3" clears the picture outside
// rounded corners of that share of its shorter side, as an opacity mask of a rounded rectangle
// would, again as a plain picture.
class AssetImageProvider : public QQuickImageProvider {
public:
    static constexpr const char *kProviderId = "asset";

    AssetImageProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

} // namespace tarvo::ui
