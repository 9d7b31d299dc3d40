#include "base/crypto/sha256_digest.hpp"

#include <openssl/evp.h>

namespace tarvo::crypto {

struct Sha256Digest::Context {
    struct Free {
        void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> evp{EVP_MD_CTX_new()};
};

Sha256Digest::Sha256Digest() : _context(std::make_unique<Context>()) {
    if (!_context->evp || EVP_DigestInit_ex(_context->evp.get(), EVP_sha256(), nullptr) != 1) {
        _context.reset();
    }
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest &&) noexcept = default;
Sha256Digest &Sha256Digest::operator=(Sha256Digest &&) noexcept = default;

void Sha256Digest::update(std::string_view bytes) {
    if (_context && EVP_DigestUpdate(_context->evp.get(), bytes.data(), bytes.size()) != 1) {
        _context.reset();
    }
}

std::optional<std::string> Sha256Digest::finish() {
    const auto context = std::move(_context);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || EVP_DigestFinal_ex(context->evp.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

} // namespace tarvo::crypto
