#pragma once

#include "platforms/connection/connection_backend.hpp"
#include "platforms/core/core_manager.hpp"
#include "platforms/process/process_runner.hpp"
#include "platforms/windows/connection_operations.hpp"
#include "platforms/windows/windows_core_process.hpp"
#include "platforms/windows/windows_exit_verifier.hpp"
#include "platforms/windows/windows_network_path.hpp"
#include "platforms/windows/windows_path_services.hpp"
#include "platforms/windows/windows_system_proxy.hpp"
#include "platforms/windows/windows_tun_monitor.hpp"
#include "platforms/windows/windows_tun_startup.hpp"

#include "base/async/liveness_guard.hpp"
#include "base/http/http_client.hpp"
#include "services/logging/bounded_connection_log.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::platforms {

// The services on the network path that a connection uses; they outlive the backend.
struct ConnectionPathServices {
    WindowsTunMonitor &tunMonitor;
    WindowsNetworkPath &network;
    WindowsSystemProxy &systemProxy;
    WindowsExitVerifier &exit;
};

// A connection on Windows: records the system-proxy state, starts and guards the proxy core,
// captures traffic by the system proxy or the core's TUN adapter, verifies the exit, watches the
// connection's health, waits for the user while another VPN or a missing network blocks the path,
// moves a running connection to another node (rolling back on failure), switches the core's route
// mode and stops everything again, restoring the proxy settings. Every step goes into the
// connection's own log.
class WindowsConnectionBackend final : public ConnectionBackend {
public:
    struct Timing {
        Duration retryPause = std::chrono::milliseconds(500);
        Duration sameCoreRetry = std::chrono::milliseconds(350);
        Duration healthPeriod = std::chrono::seconds(90);
        Duration networkChangeDelay = std::chrono::milliseconds(900);
        Duration actionPoll = std::chrono::seconds(2);
        Duration routeSwitchLimit = std::chrono::seconds(3);
        WindowsCoreProcess::Timing core;
        WindowsTunStartup::Timing tun;
    };
    // Reads an environment variable ("" when not set).
    using Environment = std::function<QString(const char *name)>;

    WindowsConnectionBackend(ConnectionPathServices services, CoreManager &coreManager, ProcessRunner &runner,
                             http::HttpClientFactory &clients, Clock &clock, RandomSource &random,
                             Environment environment, Timing timing);
    WindowsConnectionBackend(ConnectionPathServices services, CoreManager &coreManager, ProcessRunner &runner,
                             http::HttpClientFactory &clients, Clock &clock, RandomSource &random);
    // Owns the path services and shares the core manager (the factory's form). The application
    // folder is "NIVRA" under the environment's APPDATA.
    WindowsConnectionBackend(std::unique_ptr<WindowsPathServices> services, std::shared_ptr<CoreManager> coreManager,
                             ProcessRunner &runner, http::HttpClientFactory &clients, Clock &clock,
                             RandomSource &random, Environment environment);
    ~WindowsConnectionBackend() override;

    [[nodiscard]] QCoro::Task<bool> recoverStaleTrafficCapture() override;
    [[nodiscard]] async::Broadcast<connection::ConnectionState> &statusChanges() override { return _statusController; }
    [[nodiscard]] async::Broadcast<AdviceOrNone> &guidance() override { return _guidanceController; }
    [[nodiscard]] QCoro::Task<connection::ConnectionPreparation>
    prepare(std::optional<QString> clientCountryCode, node::NodeProfile profile, connection::ConnectionRouteMode routeMode,
            connection::ConnectionTrafficMode trafficMode) override;
    [[nodiscard]] QCoro::Task<void> startAndApplyTrafficCapture(connection::ConnectionPreparation preparation) override;
    [[nodiscard]] std::optional<connection::ConnectionPreparation> activeConnection() const override;
    [[nodiscard]] QCoro::Task<bool> synchronizeStatus() override;
    [[nodiscard]] QCoro::Task<void> switchNode(connection::ConnectionPreparation current,
                                              connection::ConnectionPreparation next) override;
    [[nodiscard]] QCoro::Task<void> updateRouteMode(connection::ConnectionRouteMode routeMode) override;
    [[nodiscard]] QCoro::Task<void> clearNativeLeaseGuard() override { co_return; }
    [[nodiscard]] QCoro::Task<void> stop() override;
    [[nodiscard]] bool isRunning() const override { return _core.isVerified(); }

private:
    // Raises the generation, takes the new operation and runs `body` as the connect or switch in
    // flight.
    [[nodiscard]] QCoro::Task<void> runAsOperation(std::function<QCoro::Task<void>(ConnectionOperation)> body);
    [[nodiscard]] QCoro::Task<void> connectBody(connection::ConnectionPreparation preparation,
                                                ConnectionOperation operation);
    // Records the user's proxy settings as `_proxySnapshot`, first bringing them back when an
    // earlier restore left its recovery snapshot in force.
    [[nodiscard]] QCoro::Task<void> takeUsersSnapshot();
    // A core runs with the snapshot of its connect; fails with a state error otherwise.
    void requireSwitchableConnection() const;
    [[nodiscard]] QCoro::Task<void> switchBody(connection::ConnectionPreparation current,
                                               connection::ConnectionPreparation next, ConnectionOperation operation);
    [[nodiscard]] QCoro::Task<void> rollBack(connection::ConnectionPreparation current, ConnectionOperation operation);
    [[nodiscard]] QCoro::Task<void> stopBody(std::optional<async::Future<void>> pendingConnect);
    // Stops the core and restores the proxy settings of the snapshot; the session ends.
    [[nodiscard]] QCoro::Task<void> cleanUpFailedStart();

    // Fails when cancelled; otherwise begins the session's log and starts with retry.
    [[nodiscard]] QCoro::Task<void> startSession(connection::ConnectionPreparation preparation, QString reason,
                                                 ConnectionOperation operation);
    void beginConnectionSession(const connection::ConnectionPreparation &preparation, const QString &reason);
    [[nodiscard]] QCoro::Task<void> startVerifiedWithRetry(connection::ConnectionPreparation preparation,
                                                           ConnectionOperation operation);
    [[nodiscard]] QCoro::Task<void> attempt(connection::ConnectionPreparation preparation, ConnectionOperation operation);
    [[nodiscard]] QCoro::Task<void> startCore(connection::ConnectionPreparation preparation,
                                              async::CancellationToken operation);
    [[nodiscard]] QCoro::Task<void> applyTrafficCapture(connection::ConnectionPreparation preparation,
                                                        ConnectionOperation operation);
    [[nodiscard]] QCoro::Task<void> verifyConnectivity(ConnectionOperation operation);
    [[nodiscard]] QCoro::Task<void> verifyConnectivityWithSameCoreRetry(ConnectionOperation operation);
    // `blocker`: the WindowsVpnConflict or the `connectNetwork` advice that stopped the attempt.
    [[nodiscard]] QCoro::Task<void> waitForNetworkAction(connection::ConnectionPreparation preparation,
                                                         ConnectionOperation operation, std::exception_ptr blocker);
    // The other VPN (interface, address) still carries the address, or no route reaches the internet.
    [[nodiscard]] static bool stillBlocked(const WindowsPaths &paths,
                                           const std::optional<std::pair<QString, QString>> &conflict);
    void requireCurrentLease(const connection::ConnectionPreparation &preparation) const;

    // Stops the core (shared by concurrent callers) and, for a TUN session, waits for its adapter.
    [[nodiscard]] QCoro::Task<void> stopCore(bool waitUntilReusable = false);
    [[nodiscard]] QCoro::Task<void> performStopCore(bool waitUntilReusable);
    [[nodiscard]] QCoro::Task<void> waitForTunReusable();

    void startHealthChecks(ConnectionOperation operation);
    void stopHealthChecks();
    [[nodiscard]] bool healthChecksCurrent(const ConnectionOperation &operation, const QString &nodeId) const;
    [[nodiscard]] QCoro::Task<void> checkHealth(ConnectionOperation operation, QString nodeId);
    [[nodiscard]] QCoro::Task<void> loseConnection(ConnectionOperation operation, QString reason);

    [[nodiscard]] QCoro::Task<void> restoreSnapshot();
    // One line of the session's log; its failure fails the connect.
    void log(const QString &event) const;
    // One line on the stop paths, where a log that cannot be written stops nothing.
    void logTo(const std::optional<QString> &path, const QString &event) const;

    std::unique_ptr<WindowsPathServices> _ownedServices;
    std::shared_ptr<CoreManager> _ownedCoreManager;
    ConnectionPathServices _services;
    CoreManager &_coreManager;
    http::HttpClientFactory &_clients;
    Clock &_clock;
    Environment _environment;
    Timing _timing;
    TunMonitorCoreGuard _guard;
    WindowsCoreProcess _core;
    WindowsTunStartup _tun;
    logging::BoundedConnectionLog _log;
    ConnectionOperations _operations;
    async::Broadcast<AdviceOrNone> _guidanceController;
    async::Broadcast<connection::ConnectionState> _statusController;

    std::optional<connection::ConnectionPreparation> _startedPreparation;
    std::optional<WindowsPathPlan> _startedPlan;
    int _planAttempt = 0;
    std::optional<WindowsProxySnapshot> _proxySnapshot;
    // Why the recovery before the last snapshot failed, until the session's log records it.
    std::optional<QString> _unloggedRecoveryFailure;
    std::optional<QString> _sessionLogPath;
    std::optional<connection::ConnectionTrafficMode> _sessionTrafficMode;
    std::optional<async::Future<void>> _pendingCoreStop;
    std::unique_ptr<Timer> _healthTimer;
    std::unique_ptr<Timer> _networkChangeTimer;
    std::unique_ptr<NetworkChangeSubscription> _networkChanges;
    bool _networkChangePending = false;
    bool _healthCheckRunning = false;
    // Lets the coroutines that outlive a wait tell whether the backend still exists.
    async::LivenessGuard _liveness;
};

} // namespace tarvo::platforms
