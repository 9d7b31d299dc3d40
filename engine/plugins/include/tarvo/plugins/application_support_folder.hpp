#pragma once
// The per-user application-support folder "Tarvo", shared by everything that keeps files per
// user: on Windows %APPDATA%\Tarvo (the roaming application-data folder when APPDATA is
// unset); elsewhere $XDG_DATA_HOME/Tarvo, or ~/.local/share/Tarvo when XDG_DATA_HOME is unset
// or not an absolute path. The folder is not created here.

#include <filesystem>

namespace tarvo::plugins {

// The user's base folder for application data: %APPDATA% (or the roaming application-data
// folder) on Windows, the XDG data home elsewhere. Throws std::runtime_error when it cannot be
// determined.
std::filesystem::path userDataBaseFolder();

// "Tarvo" in the user's base folder. Throws like userDataBaseFolder().
std::filesystem::path applicationSupportFolder();

}  // namespace tarvo::plugins
