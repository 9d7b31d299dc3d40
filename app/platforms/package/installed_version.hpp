#pragma once

#include <QString>

namespace tarvo::platforms {

// The installed release's product version as the host program's version information gives it
// ("1.5.3+67": version, "+", build number). On Windows it is read from Tarvo.exe's version
// resource; the Linux stand-in host has none, so there the text file "Tarvo.version" beside it,
// written by the build, stands in. Throws StateException when it cannot be read.
[[nodiscard]] QString installedProductVersion();

// The Linux stand-in of the version resource: the trimmed text of "Tarvo.version" in `folder`.
// Throws StateException when it cannot be read or is empty.
[[nodiscard]] QString productVersionFileIn(const QString &folder);

} // namespace tarvo::platforms
