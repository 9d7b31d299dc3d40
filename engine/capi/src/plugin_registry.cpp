/*
 * Keeps one registrar per plug-in name and owns the plug-ins set through them, destroying them
 * last in, first out: A, B, C go as C, B, A.
 */
#include "tarvo/engine/plugin_registry.hpp"

#include <algorithm>

namespace tarvo::engine {

PluginRegistry::PluginRegistry(TarvoMessengerRef messenger) : _messenger(messenger) {}

PluginRegistry::~PluginRegistry() {
    // One at a time from the back: a plug-in's destructor may not touch the list it is in.
    while (!_plugins.empty()) {
        const OwnedPlugin last = _plugins.back();
        _plugins.pop_back();
        last.destroy(last.plugin);
    }
}

TarvoPluginRegistrar& PluginRegistry::registrar(const std::string& pluginName) {
    // Held by pointer so a registrar's address stays fixed as more names are added; setPlugin
    // compares those addresses.
    std::unique_ptr<TarvoPluginRegistrar>& slot = _registrars[pluginName];
    if (!slot) {
        slot = std::make_unique<TarvoPluginRegistrar>(TarvoPluginRegistrar{_messenger, this});
    }
    return *slot;
}

void PluginRegistry::setPlugin(TarvoPluginRegistrar& registrar, void* plugin, void (*destroy)(void*)) {
    const auto earlier = std::find_if(_plugins.begin(), _plugins.end(),
                                      [&registrar](const OwnedPlugin& owned) { return owned.registrar == &registrar; });
    if (earlier != _plugins.end()) {
        // Copied and erased before destroy runs, since erasing ends the iterator and destroy may
        // call back into the registry.
        const OwnedPlugin replaced = *earlier;
        _plugins.erase(earlier);
        replaced.destroy(replaced.plugin);
    }
    // A null plugin thus only removes the earlier one; without a destroy function nothing is
    // recorded.
    if (plugin != nullptr && destroy != nullptr) {
        _plugins.push_back({&registrar, plugin, destroy});
    }
}

}  // namespace tarvo::engine
