#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarvo {

// Fills `out` from the operating system's secure random source (getrandom on Linux,
// BCryptGenRandom on Windows). Throws StateException when the source fails.
void fillSecureRandom(std::span<std::byte> out);

// Randomness for tokens and timer jitter, injectable so tests can fix it.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly distributed value in [0, bound); bound 0 gives 0.
    [[nodiscard]] virtual std::uint64_t below(std::uint64_t bound) = 0;
    // `byteCount` random bytes as lower-case hexadecimal text.
    [[nodiscard]] virtual std::string hexToken(std::size_t byteCount) = 0;
};

// The operating system's secure source.
class SecureRandom final : public RandomSource {
public:
    [[nodiscard]] std::uint64_t below(std::uint64_t bound) override;
    [[nodiscard]] std::string hexToken(std::size_t byteCount) override;
};

} // namespace tarvo
