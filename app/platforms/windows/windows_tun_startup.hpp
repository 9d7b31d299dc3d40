#pragma once

#include "platforms/process/process_runner.hpp"
#include "platforms/windows/windows_tun_monitor.hpp"

#include "base/async/cancellation_token.hpp"
#include "base/async/future.hpp"
#include "base/time/clock.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace tarvo::platforms {

// Brings the client's TUN adapter up after a core with a TUN inbound started, with bounded waits
// and one core restart, and waits for the adapter to go away (or become reusable) after a stop.
// The host answers the readiness questions; every step goes into the connection's log.
class WindowsTunStartup {
public:
    struct Timing {
        Duration initial = std::chrono::seconds(3);
        Duration settling = std::chrono::seconds(3);
        Duration restartPause = std::chrono::milliseconds(300);
        Duration restart = std::chrono::seconds(8);
        Duration restartSettling = std::chrono::seconds(5);
    };
    using EventLog = std::function<void(const QString &event)>;
    // The running core's exit, none without a core.
    using CoreExit = std::function<std::optional<async::Future<int>>()>;

    WindowsTunStartup(WindowsTunMonitor &monitor, ProcessRunner &runner, Clock &clock, Timing timing);
    WindowsTunStartup(WindowsTunMonitor &monitor, ProcessRunner &runner, Clock &clock);

    // The host's readiness wait raced against the core's exit (`coreExited`, and the host's wait is
    // ended); `coreExited` at once without a core. Fails when `operation` is cancelled.
    [[nodiscard]] QCoro::Task<TunReadiness> waitForReady(Duration timeout, CoreExit coreExit,
                                                         async::CancellationToken operation);

    // Waits for `ready`: 3 s, 3 s more while routes are pending, then restarts the core once
    // (`stopForReuse`, 300 ms, `startAgain`) and waits 8 s and, while the adapter is still coming
    // up, 5 s more. Otherwise logs the route and adapter listings and fails with `limitedProxy`.
    [[nodiscard]] QCoro::Task<void> startWithRetry(CoreExit coreExit, std::function<QCoro::Task<void>()> stopForReuse,
                                                   std::function<QCoro::Task<void>()> startAgain,
                                                   async::CancellationToken operation, EventLog log);

    // After a TUN core stopped: until the adapter is no longer up (at most 2 s), or with `reusable`
    // until it may be created again (at most 5 s).
    [[nodiscard]] QCoro::Task<void> teardown(bool reusable, EventLog log);
    // Before another TUN core starts after a shared stop.
    [[nodiscard]] QCoro::Task<void> waitForReusable(EventLog log);

    // Logs "route print -4" and "ipconfig /all", each cut after 65536 characters.
    [[nodiscard]] QCoro::Task<void> writeFailureDiagnostic(EventLog log);

private:
    // One guarded readiness wait, logged as "tun_startup phase=… readiness=…".
    [[nodiscard]] QCoro::Task<TunReadiness> phase(QString name, Duration timeout, CoreExit coreExit,
                                                  async::CancellationToken operation, EventLog log);
    [[nodiscard]] QCoro::Task<QString> toolOutput(QString tool, QStringList arguments);

    WindowsTunMonitor &_monitor;
    ProcessRunner &_runner;
    Clock &_clock;
    Timing _timing;
};

} // namespace tarvo::platforms
