#pragma once

#include <QString>

namespace tarvo::platforms {

// The installed release's product version as the host program's version information gives it
// ("1.5.3+67": version, "+", build number). On Windows it is read from Tarvo.exe's version
// resource; the Linux stand-in host has none, so there the build's own product version stands in.
// Throws StateException when it cannot be read.
[[nodiscard]] QString installedProductVersion();

} // namespace tarvo::platforms
