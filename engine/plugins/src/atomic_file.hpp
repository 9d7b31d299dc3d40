#pragma once
// Private files written so that a reader sees either the old or the new content, never a mix.

#include <filesystem>
#include <string>

namespace tarvo::plugins::detail {

// Creates the folder (and its parents) when missing; elsewhere than on Windows the folder
// itself is made private to the user (mode 0700).
void ensurePrivateFolder(const std::filesystem::path& folder);

// Writes `bytes` to a temporary file beside `file`, flushes it to disk, then replaces `file`.
// Elsewhere than on Windows the file has mode 0600. Throws std::system_error; no temporary
// file is left behind on failure.
void writeFileAtomically(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tarvo::plugins::detail
