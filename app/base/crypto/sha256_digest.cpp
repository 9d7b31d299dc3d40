#include "base/crypto/sha256_digest.hpp"

#include "base/library/lazy_library.hpp"

#include <openssl/evp.h>

namespace tarvo::crypto {
namespace {

// The functions of OpenSSL's libcrypto the digest calls. The library is loaded by the first digest:
// a start that hashes nothing does not pay for its relocations.
#define TARVO_CRYPTO_FUNCTIONS(F)                                                                        \
    F(EVP_MD_CTX_new) F(EVP_MD_CTX_free) F(EVP_sha256) F(EVP_DigestInit_ex) F(EVP_DigestUpdate)         \
    F(EVP_DigestFinal_ex)
TARVO_LIBRARY_TABLE(CryptoFunctions, "libcrypto.so.3", TARVO_CRYPTO_FUNCTIONS);

// Null when libcrypto cannot be had: the digest then fails as on any failure of the library.
const CryptoFunctions *crypto() { return library::LazyLibrary<CryptoFunctions>::instance().functions(); }

} // namespace

struct Sha256Digest::Context {
    explicit Context(const CryptoFunctions &functions) : api(functions), evp(api.EVP_MD_CTX_new(), Free{api}) {}

    struct Free {
        const CryptoFunctions &api;
        void operator()(EVP_MD_CTX *context) const { api.EVP_MD_CTX_free(context); }
    };
    const CryptoFunctions &api;
    std::unique_ptr<EVP_MD_CTX, Free> evp;
};

Sha256Digest::Sha256Digest() {
    const CryptoFunctions *api = crypto();
    if (!api) {
        return;
    }
    _context = std::make_unique<Context>(*api);
    if (!_context->evp || api->EVP_DigestInit_ex(_context->evp.get(), api->EVP_sha256(), nullptr) != 1) {
        _context.reset();
    }
}

Sha256Digest::~Sha256Digest() = default;
Sha256Digest::Sha256Digest(Sha256Digest &&) noexcept = default;
Sha256Digest &Sha256Digest::operator=(Sha256Digest &&) noexcept = default;

void Sha256Digest::update(std::string_view bytes) {
    if (_context && _context->api.EVP_DigestUpdate(_context->evp.get(), bytes.data(), bytes.size()) != 1) {
        _context.reset();
    }
}

std::optional<std::string> Sha256Digest::finish() {
    const auto context = std::move(_context);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!context || context->api.EVP_DigestFinal_ex(context->evp.get(), digest, &length) != 1) {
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
