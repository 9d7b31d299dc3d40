#include "ui/ui_module.hpp"

#include "ui/asset_image_provider.hpp"
#include "ui/glow_pictures.hpp"

#include <QQmlEngine>

// Generated with the module: registers its C++ types. Called by name, so the linker keeps the
// registration of this static library.
void qml_register_types_Tarvo_Ui();

namespace tarvo::ui {
namespace {

template <typename Provider> void addProvider(QQmlEngine &engine) {
    const QString id = QString::fromLatin1(Provider::kProviderId);
    if (engine.imageProvider(id) == nullptr) {
        engine.addImageProvider(id, new Provider);
    }
}

} // namespace

void registerUiModule(QQmlEngine &engine) {
    static const bool registered = (qml_register_types_Tarvo_Ui(), true);
    (void)registered;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    addProvider<AssetImageProvider>(engine);
    addProvider<CardGlowProvider>(engine);
    addProvider<RadialGradientProvider>(engine);
}

} // namespace tarvo::ui
