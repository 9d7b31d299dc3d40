#include "ui/ui_module.hpp"

#include "ui/asset_image_provider.hpp"

#include <QQmlEngine>

// Generated with the module: registers its C++ types. Called by name, so the linker keeps the
// registration of this static library.
void qml_register_types_Tarvo_Ui();

namespace tarvo::ui {

void registerUiModule(QQmlEngine &engine) {
    static const bool registered = (qml_register_types_Tarvo_Ui(), true);
    (void)registered;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    const QString assets = QString::fromLatin1(AssetImageProvider::kProviderId);
    if (engine.imageProvider(assets) == nullptr) {
        engine.addImageProvider(assets, new AssetImageProvider);
    }
}

} // namespace tarvo::ui
