#pragma once
// The plug-ins that the application uses, registered with the engine.

#include "tarvo_engine.h"

namespace tarvo::host {

// Registers the secure-storage plug-in and then the URL-launcher plug-in with `engine`.
void RegisterHostPlugins(TarvoEngineRef engine);

}  // namespace tarvo::host
