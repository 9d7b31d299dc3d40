#pragma once
// What the engine runs: the toolkit's asset folder, its ICU data file and the application
// library, with the application entry's name and arguments.

#include <string>
#include <vector>

namespace tarvo::host {

struct EngineProject {
    std::wstring assetsPath;
    std::wstring icuDataPath;
    std::wstring appLibraryPath;
    std::string entrypoint;               // empty: the application's default entry
    std::vector<std::string> arguments;   // UTF-8
};

// The project in the folder `name` beside the running program: its "assets" folder,
// "icudtl.dat" and "app.so".
EngineProject EngineProjectBesideProgram(const std::wstring& name);

}  // namespace tarvo::host
