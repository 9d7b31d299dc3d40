#pragma once

#include <QString>

#include <optional>

namespace tarvo::platforms {

// The per-user application-support folder (not created here):
// - Windows: "Tarvo" in %APPDATA%, or in the roaming AppData known folder when APPDATA is unset;
// - elsewhere: "Tarvo" in $XDG_DATA_HOME, or in ~/.local/share when that is unset or relative.
// None when no such base folder can be determined. The secure store uses the same folder.
[[nodiscard]] std::optional<QString> applicationSupportFolder();

// "diagnostics" inside the application-support folder.
[[nodiscard]] std::optional<QString> diagnosticsFolder();

// The proxy core's user folder, "NIVRA" in %APPDATA% on Windows (none when APPDATA is unset or
// empty). Elsewhere "NIVRA" in the same XDG data folder as the application-support folder.
[[nodiscard]] std::optional<QString> coreUserFolder();

// The system's temporary folder.
[[nodiscard]] QString temporaryFolder();

// Creates a new folder in the temporary folder whose name begins with `prefix` and returns its
// path; the caller deletes it. Throws FileSystemException when it cannot be created.
[[nodiscard]] QString createTemporaryFolder(const QString &prefix);

} // namespace tarvo::platforms
