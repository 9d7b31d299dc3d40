#pragma once

#include "platforms/files/held_folder.hpp"

#include <QByteArray>

#include <cstddef>
#include <functional>

namespace tarvo::platforms {

// Receives each chunk as it is read.
using ChunkSink = std::function<void(const char *data, std::size_t size)>;

// The SHA-256 of what is read through `file` from its current position to its end (OpenSSL's
// EVP digest, at library speed). Every chunk read is also handed to `alsoTo` when one is given, so
// a copy can be made of exactly the bytes that were hashed. Throws files::FileAccessError when a
// read fails.
[[nodiscard]] QByteArray sha256Of(files::FileHandle &file, const ChunkSink &alsoTo = {});

} // namespace tarvo::platforms
