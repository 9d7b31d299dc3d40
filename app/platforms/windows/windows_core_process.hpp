#pragma once

#include "platforms/core/core_manager.hpp"
#include "platforms/process/process_runner.hpp"
#include "platforms/windows/windows_path_plan.hpp"
#include "platforms/windows/windows_tun_monitor.hpp"

#include "base/async/cancellation_token.hpp"
#include "base/async/future.hpp"
#include "base/async/liveness_guard.hpp"
#include "domain/connection/connection_preparation.hpp"
#include "base/random/secure_random.hpp"
#include "base/time/clock.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo::platforms {

// What the host program does for a connection's core: it takes the process into its kill-on-close
// job and tells whether the process listens on its ports.
class CoreGuardHost {
public:
    virtual ~CoreGuardHost() = default;
    [[nodiscard]] virtual QCoro::Task<bool> guardCore(qint64 processId) = 0;
    [[nodiscard]] virtual QCoro::Task<bool> ownsListeners(qint64 processId, int mixedPort, int controlPort) = 0;
};

// The host program's answers over its network-services channel.
class TunMonitorCoreGuard final : public CoreGuardHost {
public:
    explicit TunMonitorCoreGuard(WindowsTunMonitor &monitor) : _monitor(monitor) {}
    [[nodiscard]] QCoro::Task<bool> guardCore(qint64 processId) override { return _monitor.guardCore(processId); }
    [[nodiscard]] QCoro::Task<bool> ownsListeners(qint64 processId, int mixedPort, int controlPort) override {
        return _monitor.ownsListeners(processId, mixedPort, controlPort);
    }

private:
    WindowsTunMonitor &_monitor;
};

// How a core stop went, for the connection log.
struct CoreStopReport {
    bool forced = false; // the grace ran out and the core was killed
    qint64 elapsedMs = 0;
};

// The proxy core process of one connection: writes the session configuration on reserved ports
// with a fresh control secret, starts the core, has the host guard it, waits until it owns both
// local ports, keeps its first output for diagnosis, reports an exit of its own and stops it again.
// No start leaves a core running that this object does not know.
class WindowsCoreProcess {
public:
    struct Timing {
        Duration portWait = std::chrono::seconds(3);
        Duration portPoll = std::chrono::milliseconds(70);
        Duration failedStartGrace = std::chrono::seconds(1); // to end a core whose start failed
        Duration stopGrace = std::chrono::milliseconds(1200);
        Duration afterKill = std::chrono::seconds(1);
    };
    // Receives one event line of the connection's log ("core_ready port=20809").
    using EventLog = std::function<void(const QString &event)>;

    // `userFolder` is the user's own folder that holds the configuration: a link anywhere below it
    // is refused.
    WindowsCoreProcess(ProcessRunner &runner, CoreGuardHost &host, Clock &clock, RandomSource &random,
                       QString userFolder, Timing timing);
    WindowsCoreProcess(ProcessRunner &runner, CoreGuardHost &host, Clock &clock, RandomSource &random,
                       QString userFolder);
    ~WindowsCoreProcess();
    WindowsCoreProcess(const WindowsCoreProcess &) = delete;
    WindowsCoreProcess &operator=(const WindowsCoreProcess &) = delete;

    // Starts `core` for `preparation` along `plan` and completes once it owns its ports, with the
    // preparation on the ports actually used. The configuration is created new and, like the
    // checked core, held until the core is ready (it has read both by then), so nothing replaces
    // either in between. `rulesDirectory` holds the rule sets; `onGuarded` runs once the host
    // guards the process, and the start waits for it. Every wait fails at once when `operation` is
    // cancelled. A failure after the process exists ends it first; its message then carries the
    // core's output ("连接核心启动失败：" and the output), except for a cancellation. Refuses to start
    // a second core while one runs.
    [[nodiscard]] QCoro::Task<connection::ConnectionPreparation>
    start(connection::ConnectionPreparation preparation, WindowsPathPlan plan, QString rulesDirectory,
          CheckedCore core, async::CancellationToken operation, EventLog log,
          std::function<QCoro::Task<void>()> onGuarded = {});

    [[nodiscard]] bool isRunning() const { return _process != nullptr; }
    // The running core passed the connection's verification; its own exit is then reported.
    void markVerified() { _verified = _process != nullptr; }
    [[nodiscard]] bool isVerified() const { return _verified; }
    [[nodiscard]] std::optional<qint64> processId() const;
    // The running core's exit code once it ends; none without a core.
    [[nodiscard]] std::optional<async::Future<int>> exited() const;
    // The secret of the running core's control API.
    [[nodiscard]] const QString &controlSecret() const noexcept { return _controlSecret; }

    // Called with the exit code when the verified core ends by itself (not for a stopped or replaced
    // one; an exit during a start fails the start instead). Set by the owner before the first start.
    void onExit(std::function<void(int exitCode)> handler) { _exitHandler = std::move(handler); }

    // The captured start-up output, trimmed ("" when none); capturing ends.
    [[nodiscard]] QString takeStartupOutput();

    // Asks the core to end, kills it when the grace has passed, and forgets it; none when no core
    // ran. Never fails on a process that does not end.
    [[nodiscard]] QCoro::Task<std::optional<CoreStopReport>> stop();

private:
    struct Running;

    [[nodiscard]] QCoro::Task<void> waitUntilReady(std::shared_ptr<Running> running,
                                                   connection::ConnectionPreparation preparation,
                                                   async::CancellationToken operation);
    void forget();

    ProcessRunner &_runner;
    CoreGuardHost &_host;
    Clock &_clock;
    RandomSource &_random;
    QString _userFolder;
    Timing _timing;
    std::shared_ptr<Running> _process;
    bool _verified = false;
    std::shared_ptr<QString> _startupOutput; // none while not capturing
    QString _controlSecret;
    std::function<void(int)> _exitHandler;
    async::LivenessGuard _liveness;
};

} // namespace tarvo::platforms
