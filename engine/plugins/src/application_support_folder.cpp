#include "tarvo/plugins/application_support_folder.hpp"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#include <shlobj.h>

#include <string>
#else
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace tarvo::plugins {
namespace {

constexpr const char* folderName = "Tarvo";

#if defined(_WIN32)
std::filesystem::path baseFolder() {
    const DWORD needed = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (needed > 1) {
        std::wstring value(needed, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"APPDATA", value.data(), needed);
        if (length > 0 && length < needed) {
            value.resize(length);
            return std::filesystem::path(value);
        }
    }
    PWSTR known = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known);
    std::filesystem::path folder;
    if (SUCCEEDED(result) && known != nullptr) {
        folder = std::filesystem::path(known);
    }
    CoTaskMemFree(known);
    if (folder.empty()) {
        throw std::runtime_error("the roaming application-data folder is unknown");
    }
    return folder;
}
#else
std::filesystem::path baseFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        throw std::runtime_error("the home folder is unknown");
    }
    return std::filesystem::path(home) / ".local" / "share";
}
#endif

}  // namespace

std::filesystem::path userDataBaseFolder() {
    return baseFolder();
}

std::filesystem::path applicationSupportFolder() {
    return baseFolder() / folderName;
}

}  // namespace tarvo::plugins
