/*
 * Draws bytes from the operating system and derives bounded numbers and hexadecimal tokens from
 * them. Both methods of SecureRandom go through fillSecureRandom, which returns only once the
 * whole span is filled and throws otherwise.
 */
#include "base/random/secure_random.hpp"

#include "base/errors/app_exception.hpp"

#include <algorithm>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace tarvo {

void fillSecureRandom(std::span<std::byte> out) {
#ifdef _WIN32
    // BCryptGenRandom takes a ULONG length: fill in steps.
    while (!out.empty()) {
        const auto step = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
        if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), step,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
            throw StateException(QStringLiteral("secure random source failed"));
        }
        out = out.subspan(step);
    }
#else
    while (!out.empty()) {
        // May deliver fewer bytes than asked for, so the loop goes on with the rest of the span.
        const ssize_t got = getrandom(out.data(), out.size(), 0);
        if (got < 0) {
            // A signal interrupted the call before it delivered bytes; that is no failure of the
            // source.
            if (errno == EINTR) {
                continue;
            }
            throw StateException(QStringLiteral("secure random source failed"));
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
#endif
}

std::uint64_t SecureRandom::below(std::uint64_t bound) {
    if (bound == 0) {
        return 0;
    }
    // Rejection sampling: drop the top values that would bias the remainder.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound + 1) % bound;
    std::uint64_t value = 0;
    // Accepted values run from 0 to limit, a count divisible by `bound`. For bound 10, 2^64 leaves
    // remainder 6, so the top 6 values are redrawn; for a power of two none are.
    do {
        fillSecureRandom(std::as_writable_bytes(std::span(&value, 1)));
    } while (value > limit);
    return value % bound;
}

std::string SecureRandom::hexToken(std::size_t byteCount) {
    std::vector<std::byte> bytes(byteCount);
    fillSecureRandom(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(byteCount * 2);
    for (const std::byte b : bytes) {
        const auto v = std::to_integer<unsigned>(b);
        // High half first, so byte 0x0a gives "0a" and each byte takes two characters.
        text += kHex[v >> 4];
        text += kHex[v & 0xF];
    }
    return text;
}

} // namespace tarvo
