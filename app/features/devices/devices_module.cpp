#include "features/devices/devices_module.hpp"

#include "ui/ui_module.hpp"

#include <QQmlEngine>

// Generated with the module: registers its C++ types. Called by name, so the linker keeps the
// registration of this static library.
void qml_register_types_Tarvo_Devices();

namespace tarvo::app {

void registerDevicesModule(QQmlEngine &engine) {
    static const bool registered = (qml_register_types_Tarvo_Devices(), true);
    (void)registered;
    ui::registerUiModule(engine); // the shared views, the import path and the pictures
}

} // namespace tarvo::app
