/*
 * Finds the user's data folder from the environment, falling back on the account database for the
 * home folder.
 */
#include "tarvo/plugins/application_support_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace tarvo::plugins {

std::filesystem::path userDataBaseFolder() {
    // An empty variable fails the slash test as well, so it counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    // Repeated because the account entry may also lack an absolute path.
    if (home == nullptr || home[0] != '/') {
        throw std::runtime_error("the home folder is unknown");
    }
    return std::filesystem::path(home) / ".local" / "share";
}

}  // namespace tarvo::plugins
