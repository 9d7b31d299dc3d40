#pragma once
// The engine side of plug-in registration: one registrar per plug-in name, and the plug-ins
// registered through them, owned by the engine.
//
// An engine declares its registry after its messenger bridge, so the plug-ins (and the
// messengers they built over the bridge) are gone before the bridge is:
//
//     tarvo::engine::CApiMessengerBridge messenger{channels.host(), postToEventLoop};
//     tarvo::engine::PluginRegistry plugins{messenger.handle()};

#include "tarvo_engine.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::engine {
class PluginRegistry;
}

struct TarvoPluginRegistrar {
    TarvoMessengerRef messenger;
    tarvo::engine::PluginRegistry* registry;
};

namespace tarvo::engine {

class PluginRegistry {
public:
    explicit PluginRegistry(TarvoMessengerRef messenger);
    // Destroys the plug-ins in the reverse order of their registration.
    ~PluginRegistry();
    PluginRegistry(const PluginRegistry&) = delete;
    PluginRegistry& operator=(const PluginRegistry&) = delete;

    // The same registrar for the same name, for the registry's life.
    TarvoPluginRegistrar& registrar(const std::string& pluginName);

    // TarvoPluginRegistrarSetPlugin: destroys the plug-in the registrar holds, then keeps
    // `plugin` (when not null) as the latest registered.
    void setPlugin(TarvoPluginRegistrar& registrar, void* plugin, void (*destroy)(void*));

private:
    struct OwnedPlugin {
        const TarvoPluginRegistrar* registrar;
        void* plugin;
        void (*destroy)(void*);
    };

    TarvoMessengerRef _messenger;
    std::map<std::string, std::unique_ptr<TarvoPluginRegistrar>> _registrars;
    std::vector<OwnedPlugin> _plugins;  // in the order of registration
};

}  // namespace tarvo::engine
