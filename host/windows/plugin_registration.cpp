/*
 * Asks the engine for a registrar under each plug-in's own name and passes it to that plug-in's
 * registration function.
 */
#include "plugin_registration.h"

#include "tarvo/plugins/secure_storage_plugin.hpp"
#include "tarvo/plugins/url_launcher_plugin.hpp"

namespace tarvo::host {

void RegisterHostPlugins(TarvoEngineRef engine) {
    TarvoSecureStoragePluginRegisterWithRegistrar(TarvoEngineGetPluginRegistrar(engine, "SecureStoragePlugin"));
    TarvoUrlLauncherPluginRegisterWithRegistrar(TarvoEngineGetPluginRegistrar(engine, "UrlLauncherPlugin"));
}

}  // namespace tarvo::host
