/*
 * Finds the folder of the running executable and builds the engine's file paths below it.
 */
#include "engine_project.h"

#include <windows.h>

namespace tarvo::host {
namespace {

// The folder of the running program, without a trailing separator; empty when unknown.
std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A result that fills the buffer means a cut-off name, because a complete one leaves room
        // for its terminator: 260 characters hold a name of at most 259.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);  // the name was cut off
    }
    const size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

}  // namespace

EngineProject EngineProjectBesideProgram(const std::wstring& name) {
    const std::wstring programFolder = ProgramFolder();
    // With no known program folder the paths stay relative, such as "data\assets", and resolve
    // against the current directory.
    const std::wstring folder = programFolder.empty() ? name : programFolder + L"\\" + name;
    EngineProject project;
    project.assetsPath = folder + L"\\assets";
    project.icuDataPath = folder + L"\\icudtl.dat";
    project.appLibraryPath = folder + L"\\app.so";
    return project;
}

}  // namespace tarvo::host
