#pragma once
// Hands each registered plug-in, with its messenger over the engine, to the engine to own.

#include "tarvo/channel/uncaught_errors.hpp"
#include "tarvo/engine/capi_messenger.hpp"
#include "tarvo_engine.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tarvo::plugins::detail {

template <typename Plugin> struct RegisteredPlugin {
    std::unique_ptr<engine::CApiMessenger> messenger;
    std::unique_ptr<Plugin> plugin;  // declared last: destroyed before its messenger

    static void destroy(void* registered) { delete static_cast<RegisteredPlugin*>(registered); }
};

// `make(BinaryMessenger&)` builds the plug-in; the engine destroys it when it shuts down, or
// when the same registrar registers a plug-in again (the earlier one goes first). Nothing
// escapes into the C caller: a failure goes to the uncaught-error sink and leaves the plug-in
// unregistered.
template <typename Plugin, typename Make>
void registerPlugin(TarvoPluginRegistrarRef registrar, const char* pluginName, Make make) {
    const TarvoMessengerRef messenger = registrar != nullptr ? TarvoPluginRegistrarGetMessenger(registrar) : nullptr;
    if (messenger == nullptr) {
        std::fprintf(stderr, "tarvo: %s was not registered: the registrar has no messenger\n", pluginName);
        std::fflush(stderr);
        return;
    }
    const std::string registering = std::string("the registration of ") + pluginName;
    channel::invokeReportingErrors(registering.c_str(), [&] {
        TarvoPluginRegistrarSetPlugin(registrar, nullptr, nullptr);
        auto entry = std::make_unique<RegisteredPlugin<Plugin>>();
        entry->messenger = std::make_unique<engine::CApiMessenger>(messenger);
        entry->plugin = make(*entry->messenger);
        TarvoPluginRegistrarSetPlugin(registrar, entry.release(), &RegisteredPlugin<Plugin>::destroy);
    });
}

}  // namespace tarvo::plugins::detail
