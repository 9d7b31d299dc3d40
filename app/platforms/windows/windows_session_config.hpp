#pragma once

#include "windows/windows_path_plan.hpp"

#include "domain/connection/connection_preparation.hpp"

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

// Writes a core configuration over `path` (UTF-8, flushed). Throws StateException when it cannot.
void writeCoreConfiguration(const QString &path, const std::string &text);

} // namespace tarvo::platforms
