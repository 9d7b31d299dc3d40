#include "platforms/factories/platform_factories.hpp"

#include "platforms/folders/app_folders.hpp"
#include "platforms/windows/physical_interface.hpp"
#include "platforms/windows/windows_connection_backend.hpp"
#include "platforms/windows/windows_core_manager.hpp"
#include "platforms/windows/windows_real_node_probe_service.hpp"
#include "platforms/windows/windows_tray_bridge.hpp"
#include "platforms/windows/windows_tun_monitor.hpp"
#ifdef _WIN32
#include "platforms/windows/reg_exe_registry.hpp"
#else
#include "platforms/linux/proxy_settings_file_registry.hpp"
#include "platforms/linux/stand_in_network_query.hpp"
#endif

#include "services/connection/sing_box_config_builder.hpp"
#include "services/probe/socket_node_probe_service.hpp"

#include <QCoreApplication>
#include <QFileInfo>

namespace tarvo::platforms {

// Needs a running QCoreApplication, because the installation folder is taken from the program's
// own path.
std::shared_ptr<CoreManager> createCoreManager() {
#ifdef _WIN32
    const CoreFileSet files = CoreFileSet::windows();
#else
    const CoreFileSet files = CoreFileSet::standIn();
#endif
    // Built by the first call and kept until the program ends; later calls get the same object,
    // and the arguments here are not evaluated again. Initialisation of a local static is
    // thread-safe, so two first calls at once still make one manager.
    static const auto manager = std::make_shared<WindowsCoreManager>(
        SingBoxCoreManager(QCoreApplication::applicationDirPath(), coreUserFolder(), files));
    return manager;
}

std::unique_ptr<TrayBridge> createTrayBridge(channel::BinaryMessenger &messenger) {
    return std::make_unique<WindowsTrayBridge>(messenger);
}

std::unique_ptr<WindowsPathServices> createPathServices(channel::BinaryMessenger &messenger,
                                                        [[maybe_unused]] ProcessRunner &runner,
                                                        http::HttpClientFactory &clients, Clock &clock) {
#ifdef _WIN32
    auto registry = std::make_unique<RegExeRegistry>(runner, RegExeRegistry::systemRegExePath());
    auto query = std::make_unique<WindowsNetworkQuery>(runner, WindowsNetworkQuery::systemPowerShellPath());
#else
    auto registry = std::make_unique<ProxySettingsFileRegistry>();
    auto query = std::make_unique<StandInNetworkQuery>();
#endif
    // Both branches name their objects `registry` and `query`, so this one call serves both; the
    // services take them over.
    return std::make_unique<WindowsPathServices>(messenger, std::move(registry), std::move(query), clients, clock);
}

namespace {

// What the backend reads of the environment. It keeps its files in "NIVRA" under APPDATA, which
// elsewhere than on Windows is the folder that holds the user's core folder, so that the core is
// looked for where it was installed.
WindowsConnectionBackend::Environment backendEnvironment() {
#ifdef _WIN32
    return WindowsNetworkPath::processEnvironment;
#else
    // Answers for APPDATA with the parent of the user's core folder and passes other names on to
    // the real environment. With a core folder of "/data/NIVRA" the answer is "/data", and adding
    // "NIVRA" leads back to the same folder.
    return [](const char *name) -> QString {
        if (qstrcmp(name, "APPDATA") != 0) {
            return WindowsNetworkPath::processEnvironment(name);
        }
        // Asked anew at each lookup. Without a core folder the answer is a null string, as for a
        // variable that is not set.
        const auto core = coreUserFolder();
        return core ? QFileInfo(*core).path() : QString();
    };
#endif
}

} // namespace

// The path services made here are owned by the backend alone, while the core manager is shared
// with whoever else asked for it.
std::unique_ptr<ConnectionBackend> createDefaultConnectionBackend(channel::BinaryMessenger &messenger,
                                                                  ProcessRunner &runner,
                                                                  http::HttpClientFactory &clients, Clock &clock,
                                                                  RandomSource &random) {
    return std::make_unique<WindowsConnectionBackend>(createPathServices(messenger, runner, clients, clock),
                                                      createCoreManager(), runner, clients, clock, random,
                                                      backendEnvironment());
}

namespace {

// The probe service with the collaborators it owns. Its own client of the host's network-services
// channel only guards the batch cores; it listens for no network changes.
class OwningNodeProbeService final : public probe::NodeProbeService {
public:
    // The members are built in the order of their declaration, whatever the order of this list.
    // `_service` is handed `*_core`, `_interfaces` and `_fallback`, so it has to stay declared
    // after them; it is then also destroyed first, while they still exist. The guard callback
    // captures `this`, which rules out copying or moving the object: it has to stay at the address
    // where it was made.
    OwningNodeProbeService(channel::BinaryMessenger &messenger, std::shared_ptr<CoreManager> core, Clock &clock,
                           ProcessRunner &runner, http::HttpClientFactory &clients)
        : _core(std::move(core)), _host(messenger, clock),
#ifdef _WIN32
          _query(runner, WindowsNetworkQuery::systemPowerShellPath()), _interfaces(_query),
#endif
          _service(*_core, runner, [this](qint64 processId) { return _host.guardCore(processId); }, _interfaces,
                   probe::RealPingProbe(clients, clock, nodeProbeTestUri(), {}), _fallback,
                   clock, {}) {
    }

    [[nodiscard]] QCoro::Task<std::vector<probe::NodeProbeResult>>
    probeAll(std::vector<node::NodeProfile> nodes, probe::ProbeStarted onStarted,
             probe::ProbeCompleted onCompleted) override {
        // The list and both callbacks are moved on; the returned task is the inner service's own.
        return _service.probeAll(std::move(nodes), std::move(onStarted), std::move(onCompleted));
    }
    [[nodiscard]] QCoro::Task<probe::NodeProbeResult> probe(node::NodeProfile node) override {
        return _service.probe(std::move(node));
    }

private:
    // Shared ownership keeps the manager alive for `_service`, which is given only a plain
    // dereference of it.
    std::shared_ptr<CoreManager> _core;
    WindowsTunMonitor _host;
#ifdef _WIN32
    // Has to stay ahead of `_interfaces`, which is constructed from it.
    WindowsNetworkQuery _query;
    PowerShellPhysicalInterface _interfaces;
#else
    KernelRoutePhysicalInterface _interfaces;
#endif
    probe::SocketNodeProbeService _fallback;
    WindowsRealNodeProbeService _service;
};

} // namespace

std::unique_ptr<probe::NodeProbeService> createNodeProbeService(channel::BinaryMessenger &messenger, Clock &clock,
                                                                ProcessRunner &runner,
                                                                http::HttpClientFactory &clients) {
    // Picks the overload that takes a core manager and gives it the shared one, so probes use the
    // core that connections start.
    return createNodeProbeService(messenger, createCoreManager(), clock, runner, clients);
}

std::unique_ptr<probe::NodeProbeService> createNodeProbeService(channel::BinaryMessenger &messenger,
                                                                std::shared_ptr<CoreManager> core, Clock &clock,
                                                                ProcessRunner &runner,
                                                                http::HttpClientFactory &clients) {
    // `core` must not be null, as the service's constructor dereferences it.
    return std::make_unique<OwningNodeProbeService>(messenger, std::move(core), clock, runner, clients);
}

// The development address wins when there is one; otherwise the address fixed at build time is
// used. QStringLiteral needs that setting to be defined as a string literal.
QUrl nodeProbeTestUri() {
    if (const std::optional<QUrl> dev = connection::devHttpsUrl("TARVO_DEV_PROBE_URL")) {
        return *dev;
    }
    return QUrl(QStringLiteral(TARVO_PROBE_TEST_URI));
}

} // namespace tarvo::platforms
