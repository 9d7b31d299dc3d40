#include "main/screens/screens_module.hpp"

#include "ui/ui_module.hpp"

#include <QQmlEngine>

// Generated with the module: registers its C++ types. Called by name, so the linker keeps the
// registration of this static library.
void qml_register_types_Tarvo_Screens();

namespace tarvo::app {

void registerScreensModule(QQmlEngine &engine) {
    ui::registerUiModule(engine);
    static const bool registered = (qml_register_types_Tarvo_Screens(), true);
    (void)registered;
}

} // namespace tarvo::app
