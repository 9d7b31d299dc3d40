#pragma once
// The plug-ins that every host installs on its engine for the application.

#include "tarvo_engine.h"

namespace tarvo::plugins {

// Registers the secure-storage plug-in and then the URL-launcher plug-in, each through the
// engine's registrar of its name. The engine owns them from then on.
void registerHostPlugins(TarvoEngineRef engine);

}  // namespace tarvo::plugins
