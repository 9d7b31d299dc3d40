#pragma once
// Keeps each registered plug-in, with its messenger over the engine, alive for the engine.

#include "tarvo/engine/capi_messenger.hpp"
#include "tarvo_engine.h"

#include <exception>
#include <iostream>
#include <map>
#include <memory>

namespace tarvo::plugins::detail {

template <typename Plugin> struct RegisteredPlugin {
    std::unique_ptr<engine::CApiMessenger> messenger;
    std::unique_ptr<Plugin> plugin;  // declared last: destroyed before its messenger
};

// `make(BinaryMessenger&)` builds the plug-in. Nothing escapes into the C caller: a failure
// is written to standard error and leaves the plug-in unregistered.
template <typename Plugin, typename Make>
void registerPlugin(TarvoPluginRegistrarRef registrar, const char* pluginName, Make make) {
    // Never destroyed, so nothing calls into an engine while the process exits.
    static auto* const registry = new std::map<TarvoPluginRegistrarRef, RegisteredPlugin<Plugin>>();
    const TarvoMessengerRef messenger = registrar != nullptr ? TarvoPluginRegistrarGetMessenger(registrar) : nullptr;
    if (messenger == nullptr) {
        std::cerr << "tarvo: " << pluginName << " was not registered: the registrar has no messenger\n";
        return;
    }
    registry->erase(registrar);
    try {
        RegisteredPlugin<Plugin> entry;
        entry.messenger = std::make_unique<engine::CApiMessenger>(messenger);
        entry.plugin = make(*entry.messenger);
        registry->emplace(registrar, std::move(entry));
    } catch (const std::exception& e) {
        std::cerr << "tarvo: " << pluginName << " was not registered: " << e.what() << '\n';
    }
}

}  // namespace tarvo::plugins::detail
