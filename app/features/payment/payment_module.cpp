#include "features/payment/payment_module.hpp"

#include "features/payment/payment_icon_provider.hpp"
#include "ui/ui_module.hpp"

#include <QQmlEngine>

// Generated with the module: registers its C++ types. Called by name, so the linker keeps the
// registration of this static library.
void qml_register_types_Tarvo_Payment();

namespace tarvo::app {

void registerPaymentModule(QQmlEngine &engine, PaymentIconCache &icons) {
    static const bool registered = (qml_register_types_Tarvo_Payment(), true);
    (void)registered;
    ui::registerUiModule(engine); // the shared views, the import path and the pictures
    if (engine.imageProvider(QString::fromLatin1(PaymentIconProvider::kProviderId)) == nullptr) {
        engine.addImageProvider(QString::fromLatin1(PaymentIconProvider::kProviderId), new PaymentIconProvider(icons));
    }
}

} // namespace tarvo::app
