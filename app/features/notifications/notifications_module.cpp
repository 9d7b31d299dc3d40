#include "features/notifications/notifications_module.hpp"

#include "ui/ui_module.hpp"

#include <QQmlEngine>

// Generated with the module: registers its C++ types. Called by name, so the linker keeps the
// registration of this static library.
void qml_register_types_Tarvo_Notifications();

namespace tarvo::app {

void registerNotificationsModule(QQmlEngine &engine) {
    static const bool registered = (qml_register_types_Tarvo_Notifications(), true);
    (void)registered;
    ui::registerUiModule(engine); // the shared views, the import path and the pictures
}

} // namespace tarvo::app
