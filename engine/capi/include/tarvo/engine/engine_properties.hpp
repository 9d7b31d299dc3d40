#pragma once
// Creating an engine from a project given in UTF-8, for hosts written in C++.

#include "tarvo_engine.h"

#include <string>
#include <vector>

namespace tarvo::engine {

struct EngineProperties {
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    std::string entrypoint;  // empty: the application's default entry
    std::vector<std::string> arguments;
};

// TarvoEngineCreate with these properties; null on failure (the engine says why on stderr).
TarvoEngineRef createEngine(const EngineProperties& properties);

}  // namespace tarvo::engine
