/*
 * Holds the PowerShell scripts that ask Windows about DNS policy, a competing TUN adapter and
 * proxy settings, and runs them in a child process. A caller hands run() one script with its
 * inputs as environment variables; run() puts a short prologue in front and gives back the trimmed
 * output for the caller to parse. The scripts rely on that prologue for their output encoding and
 * for stopping at the first error.
 */
#include "platforms/windows/windows_network_query.hpp"

namespace tarvo::platforms {

namespace scripts {

const QString dnsPolicy = QStringLiteral(R"ps(
$rules = @(Get-DnsClientNrptPolicy -Effective -ErrorAction Stop | ForEach-Object {
  $servers = @((@($_.NameServers) -join ',') -split '[,;\s]+' | Where-Object { $_ })
  if ($servers.Count -gt 0) {
    [pscustomobject]@{ names = @($_.Namespace | ForEach-Object { [string]$_ }); servers = [string[]]$servers }
  }
})
ConvertTo-Json -InputObject $rules -Compress -Depth 4
)ps");

// Only a configuration lying directly in binConfigs is read: "-c config.json" resolves there,
// while "-c sub\config.json" is skipped because its folder differs. Links and files over 4 MB are
// skipped too. Without a match nothing is printed.
const QString conflictOwner = QStringLiteral(R"ps(
$alias = $env:TARVO_CONFLICT_ALIAS
foreach ($parent in @(Get-CimInstance Win32_Process -Filter "Name='v2rayN.exe'" | Where-Object { $_.ExecutablePath })) {
  $configDir = [IO.Path]::GetFullPath((Join-Path (Split-Path -Parent $parent.ExecutablePath) 'binConfigs'))
  $children = @(Get-CimInstance Win32_Process -Filter "ParentProcessId=$($parent.ProcessId) AND Name='sing-box.exe'" |
    Where-Object { $_.ExecutablePath })
  foreach ($child in $children) {
    $match = [regex]::Match([string]$child.CommandLine, '(?i)(?:^|\s)(?:-c|--config)\s+(?:"([^"]+)"|(\S+))')
    if (-not $match.Success) { continue }
    $path = if ($match.Groups[1].Success) { $match.Groups[1].Value } else { $match.Groups[2].Value }
    if (-not [IO.Path]::IsPathRooted($path)) { $path = Join-Path $configDir $path }
    $full = [IO.Path]::GetFullPath($path)
    if (-not [string]::Equals([IO.Path]::GetDirectoryName($full), $configDir, [StringComparison]::OrdinalIgnoreCase)) { continue }
    $item = Get-Item -LiteralPath $full -Force -ErrorAction SilentlyContinue
    if (-not $item -or $item.PSIsContainer -or $item.Length -gt 4MB) { continue }
    if ($item.Attributes -band [IO.FileAttributes]::ReparsePoint) { continue }
    $config = [IO.File]::ReadAllText($full, [Text.UTF8Encoding]::new($false)) | ConvertFrom-Json
    foreach ($inbound in @($config.inbounds)) {
      if ($inbound.type -eq 'tun' -and $inbound.interface_name -eq $alias) { 'v2rayN'; exit 0 }
    }
  }
}
)ps");

// GetProxy hands back the target URI itself when no proxy applies, hence the comparison with $uri.
const QString effectiveProxies = QStringLiteral(R"ps(
$targets = ConvertFrom-Json $env:TARVO_ECHO_URLS
$system = [Net.WebRequest]::GetSystemWebProxy()
$result = [ordered]@{}
foreach ($entry in $targets.PSObject.Properties) {
  $uri = [Uri][string]$entry.Value
  $via = $system.GetProxy($uri)
  if ($null -eq $via -or $via.Equals($uri)) { $result[$entry.Name] = 'DIRECT' }
  else { $result[$entry.Name] = 'PROXY ' + $via.Host + ':' + $via.Port }
}
ConvertTo-Json -InputObject $result -Compress
)ps");

} // namespace scripts

WindowsNetworkQuery::WindowsNetworkQuery(ProcessRunner &runner, QString powerShellPath)
    : _runner(runner), _powerShellPath(std::move(powerShellPath)) {}

QString WindowsNetworkQuery::systemPowerShellPath() {
    return windowsSystemToolPath(QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe"));
}

QCoro::Task<std::optional<QString>> WindowsNetworkQuery::run(QString script, ScriptEnvironment environment) {
    // UTF-8 without a byte order mark keeps stray bytes out of the JSON. 'Stop' makes a cmdlet
    // error end the script with a non-zero exit code, so partial output is not taken for an
    // answer.
    const QString command = QStringLiteral("[Console]::OutputEncoding=[Text.UTF8Encoding]::new($false)\n"
                                           "$ErrorActionPreference='Stop'\n") +
                            script;
    ProcessCommand process{_powerShellPath,
                           {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
                            command},
                           {},
                           std::move(environment)};
    RunOptions options; // 6 s, strict UTF-8
    try {
        auto running = _runner.run(std::move(process), options);
        const ProcessResult result = co_await running;
        // A successful script that prints nothing passes this test and yields an empty string,
        // which is distinct from none.
        if (result.exitCode != 0 || !result.standardOutput) {
            co_return std::nullopt;
        }
        co_return result.standardOutput->trimmed();
    } catch (const ProcessException &) {
        co_return std::nullopt;
    }
}

} // namespace tarvo::platforms
