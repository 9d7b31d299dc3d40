#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::crypto {

// SHA-256 over bytes fed piece by piece (OpenSSL's EVP interface). Qt-free, so any part of the
// program can hash what it streams without holding it whole.
class Sha256Digest {
public:
    Sha256Digest();
    ~Sha256Digest();
    Sha256Digest(Sha256Digest &&) noexcept;
    Sha256Digest &operator=(Sha256Digest &&) noexcept;
    Sha256Digest(const Sha256Digest &) = delete;
    Sha256Digest &operator=(const Sha256Digest &) = delete;

    void update(std::string_view bytes);
    void update(const void *data, std::size_t size) {
        update(std::string_view(static_cast<const char *>(data), size));
    }

    // The digest of everything fed so far as 64 lower-case hexadecimal digits; none when the
    // library failed at any step. Ends the computation: later calls give none.
    [[nodiscard]] std::optional<std::string> finish();

private:
    struct Context;
    std::unique_ptr<Context> _context; // null once failed or finished
};

} // namespace tarvo::crypto
