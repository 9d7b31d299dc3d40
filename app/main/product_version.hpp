#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::app {

// A product version text split at its first "+": the version before it, and the build number after
// it when that part is a decimal integer.
struct ProductVersion {
    QString version;
    std::optional<std::int64_t> buildNumber;

    [[nodiscard]] static ProductVersion parse(const QString &text);
};

} // namespace tarvo::app
