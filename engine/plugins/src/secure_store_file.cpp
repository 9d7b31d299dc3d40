/*
 * Loads and saves the secure store as one JSON object, passing the bytes through the platform's
 * protection on the way in and out. Loading separates three cases: a missing file gives an empty
 * store, an unopenable one throws, and one with unusable content is renamed aside before the store
 * starts empty. Saving serialises and protects everything before the atomic write begins, so a
 * failure there leaves the old file untouched.
 */
#include "secure_store_file.hpp"

#include "atomic_file.hpp"
#include "data_protection.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace tarvo::plugins::detail {
namespace {

// UTF-8 on every system: a narrow path conversion on Windows may throw.
std::string displayPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code error;
        // Only a missing file counts as no store. If an existing file that cannot be opened did
        // too, the store would start empty and the next save would replace its contents.
        if (!std::filesystem::exists(path, error)) {
            return std::nullopt;
        }
        throw std::runtime_error("cannot open " + displayPath(path));
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::runtime_error("cannot read " + displayPath(path));
    }
    return bytes;
}

// The current UTC time as "20261219T051500Z".
std::string utcStamp() {
    using namespace std::chrono;
    // Split at midnight UTC: the whole days give the date and the remainder gives the time of day.
    // The zero-padded fields make stamps sort by time, and there are no colons, which Windows
    // forbids in file names.
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// An empty object passes; one number, null or nested object fails the whole file. The plug-in
// relies on this when it converts entries to strings without checking their type.
bool holdsOnlyTexts(const nlohmann::ordered_json& entries) {
    for (const auto& item : entries.items()) {
        if (!item.value().is_string()) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The path is built from the folder member, not from the parameter, which has been moved from by
// then; the folder must therefore stay declared first.
SecureStoreFile::SecureStoreFile(std::filesystem::path folder)
    : _folder(std::move(folder)), _path(_folder / secureStoreFileName) {}

nlohmann::ordered_json SecureStoreFile::load() const {
    const std::optional<std::string> stored = readFile(_path);
    if (!stored) {
        return nlohmann::ordered_json::object();
    }
    const std::optional<std::string> text = unprotectForUser(*stored);
    if (!text) {
        moveAside("it cannot be decrypted for this user");
        return nlohmann::ordered_json::object();
    }
    // Parsed without exceptions: a parse error's text would quote the file's contents.
    nlohmann::ordered_json entries = nlohmann::ordered_json::parse(*text, nullptr, false);
    // A failed parse gives a discarded value instead of throwing, so it has to be tested before
    // the value is used.
    if (entries.is_discarded()) {
        moveAside("it is not valid JSON");
    } else if (!entries.is_object()) {
        moveAside("it is not a JSON object");
    } else if (!holdsOnlyTexts(entries)) {
        moveAside("it holds values that are not texts");
    } else {
        return entries;
    }
    return nlohmann::ordered_json::object();
}

void SecureStoreFile::save(const nlohmann::ordered_json& entries) const {
    std::string text;
    try {
        // Serialising is what checks the text: dump throws a type_error on invalid UTF-8.
        text = entries.dump();
    } catch (const nlohmann::ordered_json::type_error&) {
        throw std::invalid_argument("keys and values must be UTF-8 text");
    }
    // The temporary file is created inside this folder, so the folder has to exist first.
    ensurePrivateFolder(_folder);
    writeFileAtomically(_path, protectForUser(text));
}

void SecureStoreFile::moveAside(const char* reason) const {
    std::filesystem::path aside = std::filesystem::path(_path).concat(".corrupt-" + utcStamp());
    std::error_code error;
    // Stamps have a resolution of one second, so a second file set aside within the same second
    // gets "-2", the next "-3". If the check itself fails, exists returns false and the loop ends.
    for (int n = 2; std::filesystem::exists(aside, error); ++n) {
        aside = std::filesystem::path(_path).concat(".corrupt-" + utcStamp() + "-" + std::to_string(n));
    }
    // Takes the file off the store's path, so the next save does not overwrite it. Failure is
    // reported through the error code, not thrown, and loading goes on with an empty store.
    std::filesystem::rename(_path, aside, error);
    if (error) {
        std::cerr << "tarvo secure storage: the store file " << displayPath(_path) << " was ignored because " << reason
                  << ", and it could not be moved aside (" << error.message() << "); starting empty\n";
        return;
    }
    std::cerr << "tarvo secure storage: the store file " << displayPath(_path) << " was moved aside to "
              << displayPath(aside.filename()) << " because " << reason << "; starting empty\n";
}

}  // namespace tarvo::plugins::detail
