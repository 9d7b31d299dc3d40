/*
 * Translates the C++ engine properties into the C struct and creates the engine from it.
 */
#include "tarvo/engine/engine_properties.hpp"

namespace tarvo::engine {

TarvoEngineRef createEngine(const EngineProperties& properties) {
    // Borrows the strings' buffers, so these pointers hold only while properties is unchanged and
    // this function runs.
    std::vector<const char*> argv;
    argv.reserve(properties.arguments.size());
    for (const std::string& argument : properties.arguments) {
        argv.push_back(argument.c_str());
    }
    TarvoEngineProperties raw{};
    raw.struct_size = sizeof(raw);
    raw.assets_path = properties.assetsPath.c_str();
    raw.icu_data_path = properties.icuDataPath.c_str();
    raw.app_library_path = properties.appLibraryPath.c_str();
    // An empty entrypoint is passed as null, whereas empty paths stay empty strings.
    raw.entrypoint = properties.entrypoint.empty() ? nullptr : properties.entrypoint.c_str();
    raw.entrypoint_argc = static_cast<int>(argv.size());
    raw.entrypoint_argv = argv.data();
    return TarvoEngineCreate(&raw);
}

}  // namespace tarvo::engine
