#include "data_protection.hpp"

namespace tarvo::plugins::detail {

// The file itself is private to the user (mode 0600 in a 0700 folder).
const char* const secureStoreFileName = "secure_storage.json";

std::string protectForUser(const std::string& plain) {
    return plain;
}

std::optional<std::string> unprotectForUser(const std::string& stored) {
    return stored;
}

}  // namespace tarvo::plugins::detail
