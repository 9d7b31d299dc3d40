/*
 * Brings the TUN adapter up after the core starts, with one restart of the core if the first
 * attempt does not become ready. startWithRetry runs named phases, and each phase races the host's
 * readiness wait against the core's exit, then logs the outcome. If the restart fails too, the
 * system's route and adapter listings go to the log before advice to use the limited proxy is
 * thrown. The teardown and reuse waits only log how long the adapter took and in which state it
 * ended.
 */
#include "platforms/windows/windows_tun_startup.hpp"

#include "base/errors/connection_exception.hpp"

namespace tarvo::platforms {

namespace {

// Counted in QString's UTF-16 units, not bytes, and applied to each tool's output separately.
constexpr qsizetype diagnosticOutputLimit = 65536;

qint64 elapsedMs(Duration since, Duration now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

QString systemTool(const QString &name) {
#ifdef _WIN32
    return windowsSystemToolPath(name);
#else
    return QStringLiteral("C:\\Windows\\System32\\") + name;
#endif
}

} // namespace

WindowsTunStartup::WindowsTunStartup(WindowsTunMonitor &monitor, ProcessRunner &runner, Clock &clock, Timing timing)
    : _monitor(monitor), _runner(runner), _clock(clock), _timing(timing) {}

WindowsTunStartup::WindowsTunStartup(WindowsTunMonitor &monitor, ProcessRunner &runner, Clock &clock)
    : WindowsTunStartup(monitor, runner, clock, Timing{}) {}

// Gives the first result of two: the host's readiness answer or the core's exit. Without a running
// core there is nothing to wait for, so it returns coreExited before asking the host.
QCoro::Task<TunReadiness> WindowsTunStartup::waitForReady(Duration timeout, CoreExit coreExit,
                                                          async::CancellationToken operation) {
    const std::optional<async::Future<int>> exit = coreExit();
    if (!exit) {
        co_return TunReadiness::coreExited;
    }
    async::Promise<TunReadiness> race;
    async::forwardTo(_monitor.waitForReady(timeout), race);
    // Any end of the process counts, whatever its exit code.
    exit->onSettled([race] { race.complete(TunReadiness::coreExited); });
    auto racing = operation.guard(race.future());
    const TunReadiness readiness = co_await racing;
    if (readiness == TunReadiness::coreExited) {
        // When the core's exit wins the race, the host may still be holding its wait, so it is
        // told to stop before this returns.
        auto ending = _monitor.cancelWait();
        co_await ending;
    }
    co_return readiness;
}

// Logs before checking for cancellation, so a phase that returned a state leaves its line even
// when it then throws. A "cancelled" answer from the host ends the attempt just like the token
// does.
QCoro::Task<TunReadiness> WindowsTunStartup::phase(QString name, Duration timeout, CoreExit coreExit,
                                                   async::CancellationToken operation, EventLog log) {
    auto waiting = waitForReady(timeout, std::move(coreExit), operation);
    const TunReadiness readiness = co_await waiting;
    log(QStringLiteral("tun_startup phase=%1 readiness=%2").arg(name, tunReadinessName(readiness)));
    if (operation.isCancelled() || readiness == TunReadiness::cancelled) {
        throw ConnectionCancelled();
    }
    co_return readiness;
}

// `coreExit` is asked anew in every phase, so after startAgain it has to give the exit of the new
// core, not of the stopped one. Returns normally only when the adapter is ready.
QCoro::Task<void> WindowsTunStartup::startWithRetry(CoreExit coreExit, std::function<QCoro::Task<void>()> stopForReuse,
                                                    std::function<QCoro::Task<void>()> startAgain,
                                                    async::CancellationToken operation, EventLog log) {
    auto initial = phase(QStringLiteral("initial"), _timing.initial, coreExit, operation, log);
    TunReadiness readiness = co_await initial;
    // Pending routes mean the adapter is already up, so it gets more time before the costlier
    // restart. Other states, such as adapterMissing, go straight to the restart.
    if (readiness == TunReadiness::routesPending) {
        auto settling = phase(QStringLiteral("settling"), _timing.settling, coreExit, operation, log);
        readiness = co_await settling;
    }
    if (readiness == TunReadiness::ready) {
        co_return;
    }

    auto stopping = stopForReuse();
    co_await stopping;
    // The stop callback is not given the token, so a cancellation during it is noticed here,
    // before the pause and the new start.
    operation.throwIfCancelled();
    auto pausing = sleep(_clock, _timing.restartPause, operation);
    co_await pausing;
    auto starting = startAgain();
    co_await starting;
    operation.throwIfCancelled();

    auto restarted = phase(QStringLiteral("restart"), _timing.restart, coreExit, operation, log);
    readiness = co_await restarted;
    // More lenient than the first round: an adapter still starting also gets extra time, since no
    // further restart follows.
    if (readiness == TunReadiness::adapterStarting || readiness == TunReadiness::routesPending) {
        auto restartSettling =
            phase(QStringLiteral("restart-settling"), _timing.restartSettling, coreExit, operation, log);
        readiness = co_await restartSettling;
    }
    if (readiness == TunReadiness::ready) {
        co_return;
    }
    auto recording = writeFailureDiagnostic(log);
    co_await recording;
    // A stop while the listings were taken ends the attempt as cancelled, not with this advice.
    operation.throwIfCancelled();
    throw ConnectionAdvice(ConnectionAction::limitedProxy);
}

// The final state is logged and not returned or thrown, so a caller cannot tell from this whether
// the adapter really went away.
QCoro::Task<void> WindowsTunStartup::teardown(bool reusable, EventLog log) {
    const Duration begun = _clock.monotonic();
    auto waiting = reusable ? _monitor.waitForReusable() : _monitor.waitForNotReady();
    const TunReadiness state = co_await waiting;
    log(QStringLiteral("tun_teardown reusable=%1 state=%2 elapsedMs=%3")
            .arg(reusable ? QStringLiteral("true") : QStringLiteral("false"), tunReadinessName(state))
            .arg(elapsedMs(begun, _clock.monotonic())));
}

QCoro::Task<void> WindowsTunStartup::waitForReusable(EventLog log) {
    const Duration begun = _clock.monotonic();
    auto waiting = _monitor.waitForReusable();
    const TunReadiness state = co_await waiting;
    log(QStringLiteral("tun_reuse_wait state=%1 elapsedMs=%2")
            .arg(tunReadinessName(state))
            .arg(elapsedMs(begun, _clock.monotonic())));
}

QCoro::Task<void> WindowsTunStartup::writeFailureDiagnostic(EventLog log) {
    auto listingRoutes =
        toolOutput(systemTool(QStringLiteral("route.exe")), {QStringLiteral("print"), QStringLiteral("-4")});
    const QString routes = co_await listingRoutes;
    auto listingAdapters = toolOutput(systemTool(QStringLiteral("ipconfig.exe")), {QStringLiteral("/all")});
    const QString adapters = co_await listingAdapters;
    // Joining with + leaves percent signs in the listings alone; with chained arg() calls, the %12
    // of a link-local address could be taken for a place marker.
    log(QStringLiteral("tun_failure route=") + routes + QStringLiteral(" ipconfig=") + adapters);
}

// Missing output becomes an empty string, and the exit code is not looked at. This keeps a failing
// tool from replacing the advice that startWithRetry is about to throw.
QCoro::Task<QString> WindowsTunStartup::toolOutput(QString tool, QStringList arguments) {
    RunOptions options;
    options.decoding = OutputDecoding::consoleCodePage;
    QString output;
    try {
        auto running = _runner.run(ProcessCommand{std::move(tool), std::move(arguments), {}, {}}, options);
        const ProcessResult result = co_await running;
        output = result.standardOutput.value_or(QString());
    } catch (const ProcessException &) {
        // A tool that cannot run leaves its part of the record empty.
    }
    // Exactly 65536 units pass unchanged; 65537 or more are cut to 65536 plus the ellipsis that
    // marks the cut.
    if (output.size() > diagnosticOutputLimit) {
        output = output.left(diagnosticOutputLimit) + QStringLiteral("…");
    }
    co_return output;
}

} // namespace tarvo::platforms
