#pragma once
// The one file that holds the secure store: a JSON object of texts, protected for the user.

#include <nlohmann/json.hpp>

#include <filesystem>

namespace tarvo::plugins::detail {

class SecureStoreFile {
public:
    explicit SecureStoreFile(std::filesystem::path folder);

    const std::filesystem::path& path() const { return _path; }

    // The stored entries; an empty object when there is no file. A file that cannot be
    // decrypted or parsed, or that is not an object of texts, is moved aside (a warning without
    // its contents goes to standard error) and the store starts empty.
    nlohmann::ordered_json load() const;

    // Replaces the file atomically. Throws std::invalid_argument when a key or value is not
    // UTF-8 text, and std::system_error or std::runtime_error when the file cannot be written.
    void save(const nlohmann::ordered_json& entries) const;

private:
    void moveAside(const char* reason) const;

    std::filesystem::path _folder;
    std::filesystem::path _path;
};

}  // namespace tarvo::plugins::detail
