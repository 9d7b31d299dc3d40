/*
 * Finds the user's roaming application-data folder, taking the APPDATA environment variable when
 * it holds text and asking the shell for the known folder otherwise. If neither yields a path, it
 * throws rather than return an empty one.
 */
#include "tarvo/plugins/application_support_folder.hpp"

#include <windows.h>
#include <shlobj.h>

#include <stdexcept>
#include <string>

namespace tarvo::plugins {

std::filesystem::path userDataBaseFolder() {
    const DWORD needed = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    // The size counts the terminating null, so 0 means unset and 1 means set but empty.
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
    // The buffer belongs to the caller even when the lookup failed; freeing null does nothing.
    CoTaskMemFree(known);
    if (folder.empty()) {
        throw std::runtime_error("the roaming application-data folder is unknown");
    }
    return folder;
}

}  // namespace tarvo::plugins
