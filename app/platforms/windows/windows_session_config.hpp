#pragma once

#include "platforms/windows/windows_path_plan.hpp"

#include "domain/connection/connection_preparation.hpp"
#include "platforms/files/held_folder.hpp"

#include <QString>

#include <optional>
#include <string>

namespace tarvo::platforms {

// The session configuration of one core start on Windows, as compact JSON: the base configuration
// of the preparation patched with the path plan (the dialled node address and its uplink, TUN
// addresses, DNS strategy, work-network routes and resolvers) and with the exit checks forced
// through the node. `controlSecret` guards the core's control API for this start.
[[nodiscard]] std::string buildWindowsSessionConfig(const connection::ConnectionPreparation &preparation,
                                                    const WindowsPathPlan &plan, const QString &rulesDirectory,
                                                    const std::optional<QString> &controlSecret);

// Writes a core configuration (UTF-8) as a new file at `path` in `userFolder`, the user's own
// folder: what is there is deleted first, a link at the file or at any folder below `userFolder`
// is refused, and on POSIX the file is private to the user. Returns the file held: on Windows
// nothing else can change, replace or delete it until the handle is dropped, which the caller does
// once the core has read it. Throws StateException when it cannot.
[[nodiscard]] files::FileHandle writeCoreConfiguration(const QString &userFolder, const QString &path,
                                                       const std::string &text);

} // namespace tarvo::platforms
