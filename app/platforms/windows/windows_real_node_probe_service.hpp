#pragma once

#include "platforms/core/core_manager.hpp"
#include "platforms/process/process_runner.hpp"
#include "platforms/windows/physical_interface.hpp"
#include "platforms/windows/windows_probe_batch_config_builder.hpp"

#include "services/probe/node_probe_service.hpp"
#include "services/probe/real_ping_probe.hpp"

#include "base/async/liveness_guard.hpp"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::platforms {

// Probes nodes through temporary proxy cores: one core per batch of nodes, each node on its own
// loopback port, measured by real requests through that port. Batch cores use their own folder,
// configuration and ports and never touch the system proxy or a TUN adapter, so a probe can run
// beside a connection; like the connection's core, each is put into the host's guard before it is
// used, so that none outlives the client. The core is checked once per run and held until the run
// ends. Falls back to TCP connects while the core is not installed.
class WindowsRealNodeProbeService final : public probe::NodeProbeService {
public:
    struct Settings {
        std::size_t maxBatchSize = 1000;
        Duration settle = std::chrono::seconds(1); // after the ports are ready, before the probes
        int portRounds = 30;                       // connect attempts per port while the core runs
        std::chrono::milliseconds portConnectTimeout{150};
        Duration portRetryPause = std::chrono::milliseconds(100);
        Duration stopGrace = std::chrono::seconds(1); // after the termination request, and after the kill
    };

    // Asks the host to end the process with the client (its kill-on-close guard); false when it
    // does not take it.
    using CoreGuard = std::function<QCoro::Task<bool>(qint64 processId)>;

    WindowsRealNodeProbeService(CoreManager &core, ProcessRunner &runner, CoreGuard guard,
                                PhysicalInterfaceSource &interfaces, probe::RealPingProbe realPing,
                                probe::NodeProbeService &fallback, Clock &clock, Settings settings);
    // Ends the batch cores still running; their batches then finish without touching the service
    // and their callers fail with BrokenPromiseException.
    ~WindowsRealNodeProbeService() override;
    WindowsRealNodeProbeService(const WindowsRealNodeProbeService &) = delete;
    WindowsRealNodeProbeService &operator=(const WindowsRealNodeProbeService &) = delete;

    [[nodiscard]] QCoro::Task<std::vector<probe::NodeProbeResult>>
    probeAll(std::vector<node::NodeProfile> nodes, probe::ProbeStarted onStarted,
             probe::ProbeCompleted onCompleted) override;
    [[nodiscard]] QCoro::Task<probe::NodeProbeResult> probe(node::NodeProfile node) override;

private:
    using Publish = std::function<void(std::size_t batchIndex, const probe::NodeProbeResult &)>;
    struct BatchRun {
        std::vector<probe::NodeProbeResult> results;
        bool startupFailed = false;
    };

    [[nodiscard]] QCoro::Task<BatchRun> probeBatch(std::vector<node::NodeProfile> nodes, QString interfaceAlias,
                                                   CheckedCore checked, Publish publish);
    // Writes the configuration into the batch folder in `temporary`, starts the checked core, has
    // the host guard it, waits for its ports, pauses and probes every port at once.
    [[nodiscard]] QCoro::Task<std::vector<probe::NodeProbeResult>>
    runBatchCore(std::vector<int> ports, CheckedCore checked, QString temporary, QString configPath,
                 std::string configuration, std::shared_ptr<QString> errorOutput, std::unique_ptr<ChildProcess> &core,
                 Publish publish);
    [[nodiscard]] static QCoro::Task<bool> waitForPort(const ChildProcess &core, int port, Settings settings,
                                                       Clock &clock);
    [[nodiscard]] QCoro::Task<probe::NodeProbeResult> probeAndPublish(int port, std::size_t index, Publish publish);

    CoreManager &_core;
    ProcessRunner &_runner;
    CoreGuard _guard;
    PhysicalInterfaceSource &_interfaces;
    probe::RealPingProbe _realPing;
    probe::NodeProbeService &_fallback;
    Clock &_clock;
    Settings _settings;
    const WindowsProbeBatchConfigBuilder _configBuilder{};
    std::set<ChildProcess *> _batchCores; // the cores of the batches running now
    async::LivenessGuard _liveness;
};

} // namespace tarvo::platforms
