#pragma once
// Asks Windows through PowerShell scripts. A script is a constant text; its inputs travel only in
// environment variables, never inside the script.

#include "platforms/process/process_runner.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>
#include <vector>

namespace tarvo::platforms {

using ScriptEnvironment = std::vector<std::pair<QString, QString>>;

// Runs one of the scripts below. Never fails: any failure gives none.
class NetworkQuery {
public:
    virtual ~NetworkQuery() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> run(QString script, ScriptEnvironment environment = {}) = 0;
};

class WindowsNetworkQuery final : public NetworkQuery {
public:
    // `powerShellPath`: the tool by absolute path.
    WindowsNetworkQuery(ProcessRunner &runner, QString powerShellPath);
    // The system directory's Windows PowerShell (on Windows).
    [[nodiscard]] static QString systemPowerShellPath();

    // The trimmed standard output of a run that exits 0 within 6 s as valid UTF-8; none for any
    // other outcome (the child is ended then).
    [[nodiscard]] QCoro::Task<std::optional<QString>> run(QString script, ScriptEnvironment environment = {}) override;

private:
    ProcessRunner &_runner;
    QString _powerShellPath;
};

// The scripts. Every one that answers with JSON prints lists as lists, also when they hold one
// element.
namespace scripts {
// The effective NRPT rules that name DNS servers: [{"names": [...], "servers": [...]}, ...].
extern const QString dnsPolicy;
// "v2rayN" when that proxy client's core holds a TUN adapter named TARVO_CONFLICT_ALIAS.
extern const QString conflictOwner;
// For the JSON object TARVO_ECHO_URLS (host to URL): host to "DIRECT" or "PROXY host:port".
extern const QString effectiveProxies;
} // namespace scripts

} // namespace tarvo::platforms
