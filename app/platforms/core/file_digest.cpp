/*
 * Hashes an open file chunk by chunk and passes each chunk on, so no file is held in memory whole.
 */
#include "platforms/core/file_digest.hpp"

#include "base/crypto/sha256_digest.hpp"

#include <stdexcept>
#include <vector>

namespace tarvo::platforms {

QByteArray sha256Of(files::FileHandle &file, const ChunkSink &alsoTo) {
    crypto::Sha256Digest digest;
    // 1 MiB (1 << 20 bytes), on the heap.
    std::vector<char> buffer(std::size_t{1} << 20);
    while (const std::size_t got = file.read(buffer.data(), buffer.size())) {
        digest.update(buffer.data(), got);
        if (alsoTo) {
            alsoTo(buffer.data(), got);
        }
    }
    const auto hex = digest.finish();
    if (!hex) {
        throw std::runtime_error("the SHA-256 digest could not be computed");
    }
    // The 64 hex digits become 32 raw bytes.
    return QByteArray::fromHex(QByteArray::fromStdString(*hex));
}

} // namespace tarvo::platforms
