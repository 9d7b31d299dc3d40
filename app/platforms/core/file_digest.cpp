#include "core/file_digest.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace tarvo::platforms {

QByteArray sha256Of(files::FileHandle &file, const ChunkSink &alsoTo) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("the SHA-256 digest cannot be set up");
    }
    std::vector<char> buffer(std::size_t{1} << 20);
    while (const std::size_t got = file.read(buffer.data(), buffer.size())) {
        EVP_DigestUpdate(context.get(), buffer.data(), got);
        if (alsoTo) {
            alsoTo(buffer.data(), got);
        }
    }
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(digest.data()), &length);
    digest.resize(static_cast<qsizetype>(length));
    return digest;
}

} // namespace tarvo::platforms
