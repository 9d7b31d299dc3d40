#pragma once
// The secure store's bytes at rest. On Windows they are encrypted for the current user with
// the system's data protection; elsewhere the file is plain JSON that only the user may read.

#include <optional>
#include <string>

namespace tarvo::plugins::detail {

// The store file's name inside the application-support folder.
extern const char* const secureStoreFileName;

// Throws std::runtime_error when the system refuses to protect the bytes.
std::string protectForUser(const std::string& plain);
// nullopt when the bytes were not protected by this user or are damaged.
std::optional<std::string> unprotectForUser(const std::string& stored);

}  // namespace tarvo::plugins::detail
