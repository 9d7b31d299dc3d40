/*
 * Registers the secure-storage and URL-launcher plug-ins with an engine, giving each the registrar
 * that the engine keeps under that plug-in's name.
 */
#include "tarvo/plugins/host_plugins.hpp"

#include "tarvo/plugins/secure_storage_plugin.hpp"
#include "tarvo/plugins/url_launcher_plugin.hpp"

namespace tarvo::plugins {

void registerHostPlugins(TarvoEngineRef engine) {
    TarvoSecureStoragePluginRegisterWithRegistrar(
        TarvoEngineGetPluginRegistrar(engine, SecureStoragePlugin::pluginName));
    TarvoUrlLauncherPluginRegisterWithRegistrar(TarvoEngineGetPluginRegistrar(engine, UrlLauncherPlugin::pluginName));
}

}  // namespace tarvo::plugins
