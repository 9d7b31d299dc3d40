/*
 * Carries the shell's inputs and services, makes the connection engine on demand and looks texts
 * up in the state's language.
 */
#include "shell/shell_context.hpp"

#include "ui/app_text.hpp"

namespace tarvo::app {

ShellContext::ShellContext(AppShellInputs shellInputs, AppShellServices shellServices,
                           std::function<void()> viewChanged)
    : inputs(std::move(shellInputs)), services(std::move(shellServices)), networkRegion(*services.secureStore),
      _viewChanged(std::move(viewChanged)) {}

std::shared_ptr<platforms::ConnectionEngine> ShellContext::engine() {
    // Made at the first call; later calls share that engine.
    if (!_engine) {
        _engine = services.createEngine();
    }
    return _engine;
}

QString ShellContext::text(const QString &key) const { return ui::AppText::value(state._language, key); }

} // namespace tarvo::app
