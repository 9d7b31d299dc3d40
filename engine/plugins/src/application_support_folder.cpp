#include "tarvo/plugins/application_support_folder.hpp"

namespace tarvo::plugins {

// userDataBaseFolder() is defined per system, in application_support_folder_<system>.cpp.
std::filesystem::path applicationSupportFolder() {
    return userDataBaseFolder() / "Tarvo";
}

}  // namespace tarvo::plugins
