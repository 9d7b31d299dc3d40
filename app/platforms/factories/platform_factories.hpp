#pragma once

#include "platforms/connection/connection_backend.hpp"
#include "platforms/core/core_manager.hpp"
#include "platforms/process/process_runner.hpp"
#include "platforms/tray/tray_bridge.hpp"
#include "platforms/windows/windows_path_services.hpp"

#include "base/http/http_client.hpp"
#include "services/probe/node_probe_service.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"

#include "tarvo/channel/messenger.hpp"

#include <QUrl>

#include <memory>

namespace tarvo::platforms {

// The one core manager of the running platform: the proxy core from the installation folder (the
// running host program's folder), installed into the user's core folder. On Windows that is the
// real core; elsewhere the stand-in core that the installation carries in its place.
[[nodiscard]] std::shared_ptr<CoreManager> createCoreManager();

// A new tray bridge over the host program's tray channel.
[[nodiscard]] std::unique_ptr<TrayBridge> createTrayBridge(channel::BinaryMessenger &messenger);

// The connection backend's services on the network path, over the host program's network-services
// channel. On Windows they run its tools from the system directory (reg.exe, PowerShell); elsewhere
// the same classes run over the stand-ins: the proxy settings file that the Linux host restores
// from and the stand-in network scripts that read it.
[[nodiscard]] std::unique_ptr<WindowsPathServices> createPathServices(channel::BinaryMessenger &messenger,
                                                                      ProcessRunner &runner,
                                                                      http::HttpClientFactory &clients, Clock &clock);

// The connection backend of the running platform over the host program's network-services channel
// and the installed proxy core. The references must outlive the backend.
[[nodiscard]] std::unique_ptr<ConnectionBackend>
createDefaultConnectionBackend(channel::BinaryMessenger &messenger, ProcessRunner &runner,
                               http::HttpClientFactory &clients, Clock &clock, RandomSource &random);

// The node probe of the running platform: through temporary cores of the installed proxy core, each
// put into the host program's guard over its network-services channel before it is used, and by
// TCP connects while it is not installed. The references must outlive the service.
[[nodiscard]] std::unique_ptr<probe::NodeProbeService> createNodeProbeService(channel::BinaryMessenger &messenger,
                                                                              Clock &clock, ProcessRunner &runner,
                                                                              http::HttpClientFactory &clients);
// The same over another core manager (a test's installation of the stand-in core).
[[nodiscard]] std::unique_ptr<probe::NodeProbeService>
createNodeProbeService(channel::BinaryMessenger &messenger, std::shared_ptr<CoreManager> core, Clock &clock,
                       ProcessRunner &runner, http::HttpClientFactory &clients);

// The connectivity check that node probes ask through each node: the build setting
// TARVO_PROBE_TEST_URI. A development build asks TARVO_DEV_PROBE_URL instead when that is an https
// URL with a host (a development run's loopback stand-in of the check, trusted through the
// clients' extra CA file); a release build never looks at it.
[[nodiscard]] QUrl nodeProbeTestUri();

} // namespace tarvo::platforms
