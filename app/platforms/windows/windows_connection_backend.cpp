/*
 * Takes a proxy connection through connecting, switching, health checking and stopping. Connects,
 * switches and stops are serialized through the shared operation object, whose token cancels a
 * superseded start. A connect records the user's proxy settings, starts the core, captures traffic
 * by system proxy or TUN, checks the exit and then arms the health checks. The started preparation
 * and plan, the proxy snapshot and the session's log path and traffic mode are shared state that
 * both the start and the stop rely on. Stopping must end the core before the proxy settings are
 * restored and the session fields cleared, because the tunnel teardown reads those fields.
 */
#include "platforms/windows/windows_connection_backend.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"
#include "platforms/files/qt_held_folder.hpp"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace tarvo::platforms {

namespace {

using connection::ConnectionPreparation;
using connection::ConnectionState;
using connection::ConnectionTrafficMode;

#ifdef _WIN32
const QString kCoreProgram = QStringLiteral("sing-box.exe");
#else
const QString kCoreProgram = QStringLiteral("sing-box"); // the stand-in core's installed name
#endif
// Both ports are preferences: _core.start returns the preparation it really started with, and the
// proxy settings and the route switch read their port from that one.
constexpr int kPreferredMixedPort = 20809;
constexpr int kPreferredApiPort = 20810;
// Attempts that end in a wait for the network do not count. Raising this alone adds no attempt,
// because startVerifiedWithRetry also allows a retry only after attempt 1.
constexpr int kMaxAttempts = 2;

// How a start attempt ended, for the retry's decision.
enum class AttemptFailure { cancelled, networkAction, other };

// The advice a failure carries, if it is one.
std::optional<ConnectionAdvice> adviceOf(const std::exception_ptr &failure) {
    // Rethrowing is how an exception_ptr's type is examined; the pointer must not be null. The
    // returned advice is a copy of the ConnectionAdvice part, so details of a derived type such as
    // the VPN's interface name are lost and have to be read from the original exception.
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionAdvice &advice) {
        return advice;
    } catch (...) {
        return std::nullopt;
    }
}

// The first matching handler wins, so the specific types stand before ConnectionAdvice. Whatever
// is classed as networkAction must also be catchable as ConnectionAdvice, since
// waitForNetworkAction dereferences adviceOf's result unchecked.
AttemptFailure classify(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionCancelled &) {
        return AttemptFailure::cancelled;
    } catch (const WindowsVpnConflict &) {
        return AttemptFailure::networkAction;
    } catch (const ConnectionAdvice &advice) {
        // An advice is judged by its action: connectNetwork leads to a wait for the user, while
        // chooseLine or companyProxy becomes `other` and is left to the retry rule.
        return advice.action() == ConnectionAction::cancelled        ? AttemptFailure::cancelled
               : advice.action() == ConnectionAction::connectNetwork ? AttemptFailure::networkAction
                                                                     : AttemptFailure::other;
    } catch (...) {
        return AttemptFailure::other;
    }
}

// Gives checkHealth a reason for the log that holds the type name alone and none of the message
// text.
QString typeNameOf(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        return QString::fromLatin1(e.typeName());
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

// The parameter is moved into _environment and then read through the member, so _environment must
// be declared before _core and _log, which ask it for APPDATA while they are built.
WindowsConnectionBackend::WindowsConnectionBackend(ConnectionPathServices services, CoreManager &coreManager,
                                                   ProcessRunner &runner, http::HttpClientFactory &clients,
                                                   Clock &clock, RandomSource &random, Environment environment,
                                                   Timing timing)
    : _services(services), _coreManager(coreManager), _clients(clients), _clock(clock),
      _environment(std::move(environment)), _timing(timing), _guard(services.tunMonitor),
      _core(runner, _guard, clock, random, _environment("APPDATA"), timing.core),
      _tun(services.tunMonitor, runner, clock, timing.tun), _log(clock, _environment("APPDATA")) {
    // The operation is copied when the exit is reported. If a newer one has become current by the
    // time loseConnection runs, the report is dropped instead of ending the newer connection.
    _core.onExit([this](int exitCode) {
        if (const auto &operation = _operations.current()) {
            async::spawn([this, noted = *operation, exitCode]() {
                return loseConnection(noted, QStringLiteral("core_exit code=%1").arg(exitCode));
            });
        }
    });
}

WindowsConnectionBackend::WindowsConnectionBackend(ConnectionPathServices services, CoreManager &coreManager,
                                                   ProcessRunner &runner, http::HttpClientFactory &clients,
                                                   Clock &clock, RandomSource &random)
    : WindowsConnectionBackend(services, coreManager, runner, clients, clock, random,
                               WindowsNetworkPath::processEnvironment, Timing{}) {}

// The delegated constructor takes references to objects that the two smart pointers own. Moving
// the pointers into members afterwards does not move those objects, so the references stay valid
// for as long as the members hold them.
WindowsConnectionBackend::WindowsConnectionBackend(std::unique_ptr<WindowsPathServices> services,
                                                   std::shared_ptr<CoreManager> coreManager, ProcessRunner &runner,
                                                   http::HttpClientFactory &clients, Clock &clock,
                                                   RandomSource &random, Environment environment)
    : WindowsConnectionBackend({services->tunMonitor(), services->networkPath(), services->systemProxy(),
                                services->exitVerifier()},
                               *coreManager, runner, clients, clock, random, std::move(environment), Timing{}) {
    _ownedServices = std::move(services);
    _ownedCoreManager = std::move(coreManager);
}

// The health timer, the delay timer and the network subscription hold callbacks that capture
// `this`, so they are dropped before the members they use are destroyed.
WindowsConnectionBackend::~WindowsConnectionBackend() { stopHealthChecks(); }

QCoro::Task<bool> WindowsConnectionBackend::recoverStaleTrafficCapture() {
    auto recovering = _services.systemProxy.recoverIfNeeded();
    co_return co_await recovering;
}

// Makes the application folder and puts together the paths; no core is started and no proxy
// setting is touched. The log's name depends on the clock, so a later call for the same node, as
// in rollBack, can name another log file. Throws StateException when APPDATA is empty or the
// folder cannot be opened or created.
QCoro::Task<ConnectionPreparation> WindowsConnectionBackend::prepare(std::optional<QString> clientCountryCode,
                                                                     node::NodeProfile profile,
                                                                     connection::ConnectionRouteMode routeMode,
                                                                     ConnectionTrafficMode trafficMode) {
    const QString appData = _environment("APPDATA");
    if (appData.isEmpty()) {
        throw StateException(QStringLiteral("无法确定当前用户的 AppData 目录。"));
    }
    const QDir folder(QDir(appData).filePath(QStringLiteral("NIVRA")));
    try {
        // Private to the user, and never a link: everything the connection writes lies in it.
        (void)files::HeldFolder::open(files::toPath(appData), files::toPath(folder.path()),
                                      files::HeldFolder::Missing::create);
    } catch (const files::FileAccessError &) {
        throw StateException(QStringLiteral("无法创建应用目录：") + folder.path());
    }
    co_return ConnectionPreparation(folder.filePath(QStringLiteral("sing-box-config.json")),
                                    folder.filePath(QStringLiteral("core/") + kCoreProgram),
                                    folder.filePath(QStringLiteral("logs/") + _log.fileName(_clock.now())),
                                    kPreferredMixedPort, kPreferredApiPort, std::move(profile), routeMode, trafficMode,
                                    std::nullopt, std::move(clientCountryCode));
}

// _startedPreparation is filled as soon as the core has started, before traffic is captured and
// the exit checked. isRunning keeps such a half-made connection from being reported as active.
std::optional<ConnectionPreparation> WindowsConnectionBackend::activeConnection() const {
    return isRunning() ? _startedPreparation : std::nullopt;
}

// A stop in progress is waited for first, so the answer describes the state after it and not a
// moment in its middle.
QCoro::Task<bool> WindowsConnectionBackend::synchronizeStatus() {
    if (const auto stopping = _operations.pendingStop()) {
        auto settling = stopping->settled();
        co_await settling;
    }
    co_return isRunning();
}

// Connect

QCoro::Task<void> WindowsConnectionBackend::startAndApplyTrafficCapture(ConnectionPreparation preparation) {
    // An idle, running connection is switched rather than connected anew, so that the user's proxy
    // snapshot from the first connect stays in use. In the other cases, such as a connect still in
    // flight, a new operation is requested.
    if (isRunning() && !_operations.connectInFlight() && !_operations.stopInFlight() && _startedPreparation) {
        const ConnectionPreparation running = *_startedPreparation;
        // The same node with the same modes is left alone. The same node with another route mode
        // is not: it goes through a full switch with a core restart, unlike updateRouteMode.
        if (running.profile().id() == preparation.profile().id() && running.routeMode() == preparation.routeMode() &&
            running.trafficMode() == preparation.trafficMode()) {
            co_return;
        }
        auto switching = switchNode(running, preparation);
        co_await switching;
        co_return;
    }
    auto connecting = runAsOperation(
        [this, preparation](ConnectionOperation operation) { return connectBody(preparation, operation); });
    co_await connecting;
}

// Shared by connects and switches. The request is numbered before the first suspension, so the
// numbers follow the order of the calls even when begin has to wait for an earlier operation.
QCoro::Task<void> WindowsConnectionBackend::runAsOperation(std::function<QCoro::Task<void>(ConnectionOperation)> body) {
    const std::uint64_t noted = _operations.request();
    auto beginning = _operations.begin(noted);
    const ConnectionOperation operation = co_await beginning;
    // After it, the operation stays current only while a verified core runs.
    auto running = _operations.runConnect(
        operation, [body, operation] { return body(operation); }, [this] { return isRunning(); });
    co_await running;
}

// A snapshot that cannot be captured ends the connect before a session begins, so there is nothing
// to clean up yet. From startSession on, a failure stops the core and restores the proxy settings
// before the caller sees it.
QCoro::Task<void> WindowsConnectionBackend::connectBody(ConnectionPreparation preparation,
                                                        ConnectionOperation operation) {
    const async::LivenessGuard::Token alive = _liveness.token();
    // Counts the plans asked for since this connect. Switches and rollbacks do not reset it, so
    // their numbering goes on from where the connect left it.
    _planAttempt = 0;
    auto capturing = takeUsersSnapshot();
    co_await capturing;
    // co_await is not allowed inside a catch handler, so the failure is carried out of it and the
    // cleanup is awaited afterwards. The same pattern recurs below.
    std::exception_ptr failure;
    try {
        auto starting = startSession(preparation, QStringLiteral("connect"), operation);
        co_await starting;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The backend may have been destroyed while the start was suspended; the token is checked
    // before another member is touched.
    alive.throwIfGone();
    auto cleaning = cleanUpFailedStart();
    co_await cleaning;
    std::rethrow_exception(failure);
}

QCoro::Task<void> WindowsConnectionBackend::takeUsersSnapshot() {
    // A restore that failed (at a stop, or in a wait for the user) leaves its recovery snapshot in
    // force; the settings are then still the connection's and must not be recorded as the user's.
    // A snapshot that cannot be brought back never blocks connecting: its failure goes to the
    // session's log, and the capture replaces the snapshot.
    std::exception_ptr recoveryFailure;
    try {
        auto recovering = _services.systemProxy.recoverIfNeeded();
        co_await recovering;
    } catch (...) {
        recoveryFailure = std::current_exception();
    }
    // The session's log path is not set yet, so the text is kept until beginConnectionSession can
    // write it, once.
    if (recoveryFailure) {
        _unloggedRecoveryFailure = describeException(recoveryFailure);
    }
    // Captured after the recovery, so that a successful recovery puts the user's own settings in
    // place before they are recorded.
    auto capturing = _services.systemProxy.captureAndPersist();
    _proxySnapshot = co_await capturing;
}

// The two resets come last: stopCore reads the session's traffic mode to decide on the tunnel
// teardown and writes to the session's log.
QCoro::Task<void> WindowsConnectionBackend::cleanUpFailedStart() {
    auto stopping = stopCore();
    co_await stopping;
    auto restoring = restoreSnapshot();
    co_await restoring;
    _sessionLogPath.reset();
    _sessionTrafficMode.reset();
}

// The member is emptied before the first suspension, so a second caller arriving during the
// restore finds none and one snapshot is restored once. If the restore fails, the member stays
// empty and the next takeUsersSnapshot tries the persisted recovery.
QCoro::Task<void> WindowsConnectionBackend::restoreSnapshot() {
    const std::optional<WindowsProxySnapshot> snapshot = std::exchange(_proxySnapshot, std::nullopt);
    if (snapshot) {
        auto restoring = _services.systemProxy.restore(*snapshot);
        co_await restoring;
    }
}

// The common way in for connect, switch and rollback. A cancelled operation throws before the
// session fields change, so they still describe the previous session for the cleanup.
QCoro::Task<void> WindowsConnectionBackend::startSession(ConnectionPreparation preparation, QString reason,
                                                         ConnectionOperation operation) {
    operation.cancellation.throwIfCancelled();
    beginConnectionSession(preparation, reason);
    auto starting = startVerifiedWithRetry(preparation, operation);
    co_await starting;
}

// Overwrites the log path and traffic mode that stopCore works by. A switch must therefore stop
// the old core before it comes here, or the old tunnel would be torn down, or left, by the new
// node's mode.
void WindowsConnectionBackend::beginConnectionSession(const ConnectionPreparation &preparation,
                                                      const QString &reason) {
    _sessionLogPath = preparation.logPath();
    _sessionTrafficMode = preparation.trafficMode();
    _log.cleanup(QFileInfo(preparation.logPath()).absolutePath(), {preparation.logPath()});
    _log.beginSession(connection::trafficModeName(preparation.trafficMode()),
                      preparation.profile().host() + QLatin1Char(':') + QString::number(preparation.profile().port()),
                      preparation.logPath(), reason, connection::routeModeName(preparation.routeMode()));
    if (const std::optional<QString> failure = std::exchange(_unloggedRecoveryFailure, std::nullopt)) {
        log(QStringLiteral("proxy_recovery_failed error=") + *failure);
    }
}

// Example: a core start that fails on attempt 1 carries no advice, so the core is stopped and
// attempt 2 follows after the pause. If that fails likewise, the caller gets limitedProxy in TUN
// mode or chooseLine in system proxy mode. An advice such as renewAccess on attempt 1 ends the
// loop at once and is passed on.
QCoro::Task<void> WindowsConnectionBackend::startVerifiedWithRetry(ConnectionPreparation preparation,
                                                                   ConnectionOperation operation) {
    const async::LivenessGuard::Token alive = _liveness.token();
    std::exception_ptr lastFailure;
    int number = 1;
    while (number <= kMaxAttempts) {
        operation.cancellation.throwIfCancelled();
        log(QStringLiteral("attempt_start attempt=%1").arg(number));
        std::exception_ptr failure;
        try {
            auto trying = attempt(preparation, operation);
            co_await trying;
            log(QStringLiteral("connection_ready attempt=%1").arg(number));
            (void)_core.takeStartupOutput();
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Checked before the failure is handled, since the handling logs and stops the core
        // through members.
        alive.throwIfGone();
        switch (classify(failure)) {
        case AttemptFailure::cancelled: {
            log(QStringLiteral("attempt_cancelled attempt=%1").arg(number));
            auto stopping = stopCore();
            co_await stopping;
            std::rethrow_exception(failure);
        }
        // The wait stops the core itself and throws when it is cancelled or the lease runs out;
        // that exception leaves this method directly and uses up no attempt.
        case AttemptFailure::networkAction: {
            auto waiting = waitForNetworkAction(preparation, operation, failure);
            co_await waiting;
            continue; // the same attempt number again
        }
        // This break leaves only the switch; the failure is logged and the retry decided below.
        case AttemptFailure::other:
            break;
        }
        const QString output = _core.takeStartupOutput();
        log(QStringLiteral("attempt_failed attempt=%1 error=").arg(number) + describeException(failure) +
            QStringLiteral(" core=") + (output.isEmpty() ? QStringLiteral("unavailable") : output));
        const auto advice = adviceOf(failure);
        // Only chooseLine is worth a second try with the same settings, as is a failure without
        // advice. Other advice asks the user for something that a retry would not change.
        const bool retry = number == 1 && (!advice || advice->action() == ConnectionAction::chooseLine);
        // Waiting until the tunnel can be used again costs time and is needed only when another
        // start follows.
        auto stopping = stopCore(retry);
        co_await stopping;
        lastFailure = failure;
        if (!retry) {
            break;
        }
        auto pausing = sleep(_clock, _timing.retryPause, operation.cancellation);
        co_await pausing;
        ++number;
    }
    // The loop is left through the break above, because attempt 2 is never retried. lastFailure is
    // therefore set here, which adviceOf requires.
    if (adviceOf(lastFailure)) {
        std::rethrow_exception(lastFailure);
    }
    // Failures that are no advice (core start, channel, time-outs) keep their text in the log.
    throw ConnectionAdvice(preparation.trafficMode() == ConnectionTrafficMode::tun ? ConnectionAction::limitedProxy
                                                                                    : ConnectionAction::chooseLine);
}

// One full try, in an order that matters: the exit can be checked only once traffic is captured
// through a running core, and health checks begin only after the core is marked verified. Failures
// are left to startVerifiedWithRetry, which also stops the core.
QCoro::Task<void> WindowsConnectionBackend::attempt(ConnectionPreparation preparation, ConnectionOperation operation) {
    requireCurrentLease(preparation);
    auto starting = startCore(preparation, operation.cancellation);
    co_await starting;
    operation.cancellation.throwIfCancelled();
    auto capturing = applyTrafficCapture(preparation, operation);
    co_await capturing;
    auto verifying = verifyConnectivityWithSameCoreRetry(operation);
    co_await verifying;
    operation.cancellation.throwIfCancelled();
    // Lease and core are looked at again because the verification took time, in which the lease
    // may have ended or the core exited. No suspension lies between these checks and markVerified.
    requireCurrentLease(preparation);
    if (!_core.isRunning()) {
        throw ConnectionException(QStringLiteral("代理核心在连接验证后意外退出。"));
    }
    _core.markVerified();
    startHealthChecks(operation);
}

// The end of the grace period is exclusive: with graceEndsAt equal to the present time the lease
// has already run out. A preparation without a guard has no such limit.
void WindowsConnectionBackend::requireCurrentLease(const ConnectionPreparation &preparation) const {
    const auto &guard = preparation.nativeLeaseGuard();
    if (guard && !(guard->graceEndsAt > _clock.now())) {
        throw ConnectionAdvice(ConnectionAction::renewAccess);
    }
}

// Called by attempt and again by the TUN retry in applyTrafficCapture. The started preparation and
// plan are stored together at the end, so a start that throws leaves both as stopCore left them,
// empty.
QCoro::Task<void> WindowsConnectionBackend::startCore(ConnectionPreparation preparation,
                                                      async::CancellationToken operation) {
    requireCurrentLease(preparation);
    if (!QFileInfo::exists(preparation.coreExecutablePath())) {
        throw StateException(QStringLiteral("未找到 sing-box.exe：") + preparation.coreExecutablePath());
    }
    // A core that already runs is kept, and no plan number is used up.
    if (_core.isRunning()) {
        co_return;
    }
    const async::LivenessGuard::Token alive = _liveness.token();
    // The first start of a connect asks for plan 0, the next for plan 1, whether it comes from a
    // new attempt or from a TUN restart within the same attempt.
    const int planAttempt = _planAttempt++;
    // The guard ends the wait when the operation is cancelled. Liveness is checked after each
    // wait, before members are used again.
    auto planning = operation.guard(_services.network.plan(
        preparation.profile().host(), planAttempt, preparation.trafficMode() == ConnectionTrafficMode::tun));
    const WindowsPathPlan plan = co_await planning;
    alive.throwIfGone();
    operation.throwIfCancelled();
    // The user's copy of the core is checked against the installation's right before the start and
    // held until the core is ready: what was hashed is what runs.
    auto checking = operation.guard(_coreManager.checkedCore());
    CheckedCore checked = co_await checking;
    alive.throwIfGone();
    const QString rules = QFileInfo(preparation.configPath()).absoluteDir().filePath(QStringLiteral("rules"));
    const bool snapshotTaken = _proxySnapshot.has_value();
    auto starting = _core.start(
        preparation, plan, rules, std::move(checked), operation, [this](const QString &event) { log(event); },
        [this, snapshotTaken]() -> QCoro::Task<void> {
            // The recovery snapshot then knows that the host ends this core with itself.
            if (snapshotTaken) {
                auto recording = _services.systemProxy.recordGuardedCore();
                co_await recording;
            }
        });
    // The returned preparation is kept, not the one passed in, because it is the one the running
    // core was started with.
    const ConnectionPreparation started = co_await starting;
    alive.throwIfGone();
    _startedPreparation = started;
    _startedPlan = plan;
}

// In system proxy mode a company proxy that must be preserved rules the connection out. In TUN
// mode the connection goes ahead and leaves that proxy as it is.
QCoro::Task<void> WindowsConnectionBackend::applyTrafficCapture(ConnectionPreparation preparation,
                                                                ConnectionOperation operation) {
    const bool preserved = _proxySnapshot && _proxySnapshot->preserveEnterpriseProxy();
    if (preparation.trafficMode() == ConnectionTrafficMode::systemProxy) {
        if (preserved) {
            throw ConnectionAdvice(ConnectionAction::companyProxy);
        }
        if (!_startedPreparation) {
            throw ConnectionAdvice(ConnectionAction::chooseLine);
        }
        // Uses the port of the started core; the caller's preparation holds just the preferred
        // one.
        auto enabling = _services.systemProxy.enableLocalHttpProxy(_startedPreparation->mixedPort());
        co_await enabling;
        operation.cancellation.throwIfCancelled();
        log(QStringLiteral("traffic_capture_ready mode=systemProxy"));
        co_return;
    }
    const async::CancellationToken token = operation.cancellation;
    // A TUN retry restarts the core through these callbacks: stopCore(true) waits until the tunnel
    // can be used again, and startCore then plans the path anew with the next plan number.
    auto starting = _tun.startWithRetry([this] { return _core.exited(); }, [this] { return stopCore(true); },
                                        [this, preparation, token] { return startCore(preparation, token); }, token,
                                        [this](const QString &event) { log(event); });
    co_await starting;
    // The system proxy is switched off only once the tunnel is up, so a tunnel that fails to start
    // has not changed the user's proxy settings.
    if (!preserved) {
        auto disabling = _services.systemProxy.disable();
        co_await disabling;
    }
    operation.cancellation.throwIfCancelled();
    log(QStringLiteral("traffic_capture_ready mode=tun"));
}

QCoro::Task<void> WindowsConnectionBackend::verifyConnectivity(ConnectionOperation operation) {
    // stopCore clears both values, so a stop during a pause between two checks ends up here
    // instead of dereferencing an empty optional.
    if (!_startedPreparation || !_startedPlan) {
        throw ConnectionAdvice(ConnectionAction::chooseLine);
    }
    auto verifying = operation.cancellation.guard(_services.exit.verify(*_startedPreparation, *_startedPlan));
    co_await verifying;
}

// Gives one failed exit check a second chance without restarting the core, both in an attempt and
// in a health check. A failure of the second check goes to the caller as it is.
QCoro::Task<void> WindowsConnectionBackend::verifyConnectivityWithSameCoreRetry(ConnectionOperation operation) {
    std::optional<ConnectionAdvice> lineAdvice;
    try {
        auto verifying = verifyConnectivity(operation);
        co_await verifying;
        co_return;
    } catch (const ConnectionAdvice &advice) {
        // Classifying by type as well as by action keeps cancellations and VPN conflicts from
        // being retried. The bare throw keeps the exception's real type, which classify and
        // waitForNetworkAction need later.
        if (classify(std::current_exception()) != AttemptFailure::other ||
            advice.action() != ConnectionAction::chooseLine) {
            throw;
        }
        lineAdvice = advice;
    }
    log(QStringLiteral("verification_retry scope=sameCore reason=") + lineAdvice->text());
    auto pausing = sleep(_clock, _timing.sameCoreRetry, operation.cancellation);
    co_await pausing;
    auto again = verifyConnectivity(operation);
    co_await again;
}

// Waiting for the user

QCoro::Task<void> WindowsConnectionBackend::waitForNetworkAction(ConnectionPreparation preparation,
                                                                 ConnectionOperation operation,
                                                                 std::exception_ptr blocker) {
    // The blocker was classed as networkAction, which is why its advice can be taken without a
    // check.
    const ConnectionAdvice advice = *adviceOf(blocker);
    std::optional<std::pair<QString, QString>> conflict; // interface and address of another VPN
    try {
        std::rethrow_exception(blocker);
    } catch (const WindowsVpnConflict &vpn) {
        conflict.emplace(vpn.interfaceName(), vpn.address());
    } catch (...) {
    }
    log(QStringLiteral("wait action=") + connectionActionName(advice.action()));
    // While the user acts, neither the core nor its proxy settings stay in force. Both are undone
    // before the guidance is sent, and the tunnel is awaited because the same attempt will start
    // again.
    auto stopping = stopCore(true);
    co_await stopping;
    auto restoring = restoreSnapshot();
    co_await restoring;
    operation.cancellation.throwIfCancelled();
    _guidanceController.send(advice);
    std::exception_ptr failure;
    try {
        while (true) {
            // Checked on every round, so a lease that ends during a long wait turns into
            // renewAccess instead of a start that would be refused.
            requireCurrentLease(preparation);
            auto pausing = sleep(_clock, _timing.actionPoll, operation.cancellation);
            co_await pausing;
            // The other VPN's address is asked for in addition, because stillBlocked looks up the
            // route to exactly that address.
            const QStringList extra = conflict ? QStringList{conflict->second} : QStringList{};
            auto inspecting = operation.cancellation.guard(_services.network.inspect(extra));
            const WindowsPaths paths = co_await inspecting;
            if (!stillBlocked(paths, conflict)) {
                break;
            }
        }
    } catch (...) {
        // Held back so that the guidance is withdrawn however the wait ends, by success,
        // cancellation or error.
        failure = std::current_exception();
    }
    _guidanceController.send(std::nullopt);
    if (failure) {
        std::rethrow_exception(failure);
    }
    operation.cancellation.throwIfCancelled();
    // restoreSnapshot emptied the member, and the user may have changed the proxy settings during
    // the wait, so the state of now is recorded for the later restore.
    auto capturing = _services.systemProxy.captureAndPersist();
    _proxySnapshot = co_await capturing;
}

bool WindowsConnectionBackend::stillBlocked(const WindowsPaths &paths,
                                            const std::optional<std::pair<QString, QString>> &conflict) {
    // After a conflict, only the same foreign interface still carrying the address blocks. A
    // missing route, or a route through another interface, ends the wait.
    if (conflict) {
        const WindowsRoute *route = paths.route(conflict->second);
        return route && route->interfaceName == conflict->first && route->foreignVpn();
    }
    const auto carries = [&paths](const QString &address) {
        const WindowsRoute *route = paths.route(address);
        return route && (!route->uplink.isEmpty() || route->foreignVpn());
    };
    // Without a conflict, one usable address family is enough. With no IPv4 route but an IPv6
    // route that has an uplink, the second test holds and the wait ends. A route through another
    // VPN counts too; the next plan deals with it.
    return !carries(QStringLiteral("1.1.1.1")) && !carries(QStringLiteral("2606:4700:4700::1111"));
}

// Switches

void WindowsConnectionBackend::requireSwitchableConnection() const {
    if (!_core.isRunning() || !_proxySnapshot) {
        throw StateException(QStringLiteral("当前没有可切换的活动连接。"));
    }
}

// The check here refuses a switch before it requests an operation and so disturbs the present one;
// switchBody repeats it once the operation has begun.
QCoro::Task<void> WindowsConnectionBackend::switchNode(ConnectionPreparation current, ConnectionPreparation next) {
    requireSwitchableConnection();
    auto switching = runAsOperation(
        [this, current, next](ConnectionOperation operation) { return switchBody(current, next, operation); });
    co_await switching;
}

// Takes no new proxy snapshot: the settings in force belong to the connection, and the connect's
// snapshot still holds the user's.
QCoro::Task<void> WindowsConnectionBackend::switchBody(ConnectionPreparation current, ConnectionPreparation next,
                                                       ConnectionOperation operation) {
    // A stop or a superseded connect may have ended the connection while this switch waited for
    // its turn; without the connect's snapshot the proxy settings could never be restored.
    requireSwitchableConnection();
    // The wait depends on the next node's mode, the teardown on the old one's. From TUN to system
    // proxy the tunnel is torn down without waiting; from system proxy to TUN there is no tunnel
    // to tear down.
    auto stopping = stopCore(next.trafficMode() == ConnectionTrafficMode::tun);
    co_await stopping;
    std::exception_ptr failure;
    try {
        auto starting = startSession(next, QStringLiteral("switch"), operation);
        co_await starting;
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (classify(failure) == AttemptFailure::cancelled) {
        // Nothing runs any more: the user's settings come back now, before a connect that
        // superseded the switch records the proxy state as its own snapshot.
        auto cleaning = cleanUpFailedStart();
        co_await cleaning;
    } else {
        auto rolling = rollBack(current, operation);
        co_await rolling;
    }
    // The caller learns that the switch failed even when the old node runs again.
    std::rethrow_exception(failure);
}

// Tries to bring the old node back and reports nothing either way. When that fails or the
// operation is cancelled, the core is stopped and the user's proxy settings are restored.
QCoro::Task<void> WindowsConnectionBackend::rollBack(ConnectionPreparation current, ConnectionOperation operation) {
    try {
        auto stopping = stopCore();
        co_await stopping;
        operation.cancellation.throwIfCancelled();
        if (!_proxySnapshot) {
            // A wait for the user restored the connect's snapshot (or tried to) before the switch
            // failed: the old node needs one again, or its stop could not bring the user's settings back.
            auto capturing = takeUsersSnapshot();
            co_await capturing;
        }
        // Prepared anew, so the log name and the preferred ports are fresh. The old preparation
        // contributes its route mode, including one set later by updateRouteMode.
        auto preparing = prepare(current.clientCountryCode(), current.profile(), current.routeMode(),
                                 current.trafficMode());
        const ConnectionPreparation prepared = co_await preparing;
        // prepare takes no lease guard, so the old one is carried over; without it the rollback
        // would ignore the lease's end.
        const ConnectionPreparation fresh = prepared.withNativeLeaseGuard(current.nativeLeaseGuard());
        auto starting = startSession(fresh, QStringLiteral("rollback"), operation);
        co_await starting;
        co_return;
    } catch (...) {
        // The rollback's own failure is dropped; the switch's failure is what the caller learns.
    }
    auto cleaning = cleanUpFailedStart();
    co_await cleaning;
}

// Route mode

QCoro::Task<void> WindowsConnectionBackend::updateRouteMode(connection::ConnectionRouteMode routeMode) {
    // Changes the mode in the running core through its local HTTP interface, so no restart is
    // needed and the traffic capture stays as it is. The stored preparation follows only after the
    // core has accepted the change.
    if (!_core.isRunning() || !_startedPreparation) {
        throw StateException(QStringLiteral("当前没有可热切换路由的活动连接。"));
    }
    const std::unique_ptr<http::HttpClient> client = _clients.create();
    http::HttpRequest request;
    request.method = "PATCH";
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/configs").arg(_startedPreparation->apiPort()));
    request.headers = {{"Content-Type", "application/json; charset=utf-8"},
                       {"Authorization", "Bearer " + _core.controlSecret().toUtf8()}};
    request.body = QByteArrayLiteral("{\"mode\": \"") + connection::routeModeCoreName(routeMode).toUtf8() +
                   QByteArrayLiteral("\"}");
    // Sent directly, because the system proxy may at this moment point to the very core being
    // addressed.
    request.proxy = http::ProxyRoute::direct();
    // Sending the request and receiving the whole response have one limit together: a core that
    // stalls after the head would otherwise hold the switch for good.
    const async::CancellationToken limit;
    // The timer's callback writes to this local by reference, so the timer is cancelled below
    // before the method can return or throw.
    bool timedOut = false;
    const auto timer = _clock.singleShot(_timing.routeSwitchLimit, [limit, &timedOut] {
        timedOut = true;
        limit.cancel();
    });
    std::exception_ptr failure;
    std::optional<int> badStatus;
    try {
        auto opening = client->open(request, limit);
        const std::unique_ptr<http::HttpResponseStream> stream = co_await opening;
        // Any 2xx status is a success, so 204 passes, while 302 and 401 are kept as failures until
        // the response has been read.
        if (stream->head().status < 200 || stream->head().status > 299) {
            badStatus = stream->head().status;
        }
        // Reads until there is no further chunk, still under the timer, so that a body that stalls
        // or breaks off counts as a failure too.
        while (true) {
            auto reading = stream->nextChunk();
            if (!co_await reading) {
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    timer->cancel();
    client->close();
    // A bad status goes before a failure while reading the body, since it tells more about why the
    // core refused.
    if (badStatus) {
        throw StateException(QStringLiteral("路由热切换失败：HTTP %1。").arg(*badStatus));
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const http::HttpException &e) {
            // A cancelled request surfaces as an HttpException like any other, and only the flag
            // tells that the limit was the cause. Exceptions of other types pass through this
            // handler unchanged.
            if (timedOut) {
                throw StateException(QStringLiteral("路由热切换超时。"));
            }
            if (e.kind() == http::HttpFailureKind::connectionRefused ||
                e.kind() == http::HttpFailureKind::connectionReset) {
                throw StateException(QStringLiteral("无法连接 Tarvo 本地路由服务。"));
            }
            throw;
        }
    }
    // Tested again because a stop during the request may have cleared it. Storing the mode lets
    // activeConnection and a later rollback see it.
    if (_startedPreparation) {
        _startedPreparation = _startedPreparation->withRouteMode(routeMode);
    }
}

// Stop

QCoro::Task<void> WindowsConnectionBackend::stop() {
    const async::Future<void> stopping =
        _operations.stop([this](std::optional<async::Future<void>> pending) { return stopBody(std::move(pending)); });
    co_await stopping;
}

// The TUN wait is cancelled first so that a pending connect is not held up in it, then the connect
// is left to settle with its own cleanup. Only then are the core and the proxy settings dealt
// with, so the two do not work on them at once.
QCoro::Task<void> WindowsConnectionBackend::stopBody(std::optional<async::Future<void>> pendingConnect) {
    // Copied at the start, because a pending connect that fails clears _sessionLogPath in its
    // cleanup and the last line would lose its file.
    const std::optional<QString> notedLog = _sessionLogPath;
    _statusController.send(ConnectionState::disconnecting);
    logTo(notedLog, QStringLiteral("disconnect_requested"));
    auto cancelling = _services.tunMonitor.cancelWait();
    co_await cancelling;
    if (pendingConnect) {
        auto settling = pendingConnect->settled();
        co_await settling;
    }
    auto stopping = stopCore();
    co_await stopping;
    auto restoring = restoreSnapshot();
    co_await restoring;
    logTo(notedLog, QStringLiteral("disconnected"));
    _sessionLogPath.reset();
    _sessionTrafficMode.reset();
    _statusController.send(ConnectionState::disconnected);
}

// Callers that arrive during a stop share it instead of stopping the core twice. One that needs
// the tunnel again waits for that separately, as the stop it joined may have been started without
// that wait.
QCoro::Task<void> WindowsConnectionBackend::stopCore(bool waitUntilReusable) {
    if (_pendingCoreStop) {
        const async::Future<void> shared = *_pendingCoreStop;
        co_await shared;
        if (waitUntilReusable) {
            auto waiting = waitForTunReusable();
            co_await waiting;
        }
        co_return;
    }
    const async::Future<void> stopping = async::share(performStopCore(waitUntilReusable));
    // A stop that is already finished is not recorded, so _pendingCoreStop stands only for one
    // that others can still join.
    if (!stopping.isSettled()) {
        _pendingCoreStop = stopping;
        // The callback may run after the backend is gone, so it touches the member only while the
        // token is alive.
        stopping.onSettled([this, alive = _liveness.token()] {
            if (alive) {
                _pendingCoreStop.reset();
            }
        });
    }
    co_await stopping;
}

// Health checks end first, so that none takes the intended stop for a lost connection. The core is
// stopped before the tunnel is torn down.
QCoro::Task<void> WindowsConnectionBackend::performStopCore(bool waitUntilReusable) {
    stopHealthChecks();
    auto cancelling = _services.tunMonitor.cancelWait();
    co_await cancelling;
    // Cleared before the core stops, so that during the wait activeConnection and the health
    // checks no longer find a node.
    _startedPreparation.reset();
    _startedPlan.reset();
    auto stopping = _core.stop();
    const std::optional<CoreStopReport> report = co_await stopping;
    if (report) {
        logTo(_sessionLogPath, QStringLiteral("core_stopped forced=") + boolText(report->forced) +
                                   QStringLiteral(" elapsedMs=%1").arg(report->elapsedMs));
    }
    // Without a session the optional is empty and compares unequal to tun, so nothing is torn
    // down.
    if (_sessionTrafficMode == ConnectionTrafficMode::tun) {
        auto tearing = _tun.teardown(waitUntilReusable, [this](const QString &event) { logTo(_sessionLogPath, event); });
        co_await tearing;
    }
}

QCoro::Task<void> WindowsConnectionBackend::waitForTunReusable() {
    if (_sessionTrafficMode == ConnectionTrafficMode::tun) {
        auto waiting = _tun.waitForReusable([this](const QString &event) { logTo(_sessionLogPath, event); });
        co_await waiting;
    }
}

// Health

void WindowsConnectionBackend::startHealthChecks(ConnectionOperation operation) {
    // Replaces earlier timers. Each check carries the operation and the node it was made for, so a
    // late one can tell that the connection has changed. _startedPreparation must be set, which
    // attempt has ensured by then.
    stopHealthChecks();
    const QString nodeId = _startedPreparation->profile().id();
    const auto check = [this, operation, nodeId] {
        async::spawn([this, operation, nodeId]() { return checkHealth(operation, nodeId); });
    };
    _healthTimer = _clock.periodic(_timing.healthPeriod, check);
    _networkChanges = _services.tunMonitor.changes([this, check] {
        if (_networkChangePending) {
            return; // a burst of changes makes one check
        }
        _networkChangePending = true;
        // The delay runs from the first change of a burst and is not extended by later ones. The
        // flag is cleared before the check, so a change during the check schedules another.
        _networkChangeTimer = _clock.singleShot(_timing.networkChangeDelay, [this, check] {
            _networkChangePending = false;
            check();
        });
    });
}

// The flag has to be cleared together with its timer: a dropped timer never clears it, and later
// network changes would then be ignored.
void WindowsConnectionBackend::stopHealthChecks() {
    _healthTimer.reset();
    _networkChangeTimer.reset();
    _networkChangePending = false;
    _networkChanges.reset();
}

bool WindowsConnectionBackend::healthChecksCurrent(const ConnectionOperation &operation, const QString &nodeId) const {
    return _operations.isCurrent(operation) && isRunning() && _startedPreparation &&
           _startedPreparation->profile().id() == nodeId;
}

QCoro::Task<void> WindowsConnectionBackend::checkHealth(ConnectionOperation operation, QString nodeId) {
    // The periodic timer and a network change can come close together; the later check is skipped
    // while one is running.
    if (_healthCheckRunning || !healthChecksCurrent(operation, nodeId)) {
        co_return;
    }
    _healthCheckRunning = true;
    std::exception_ptr failure;
    try {
        auto verifying = verifyConnectivityWithSameCoreRetry(operation);
        co_await verifying;
    } catch (...) {
        failure = std::current_exception();
    }
    _healthCheckRunning = false;
    // Asked again after the wait, because a stop or switch during the check makes its failure
    // meaningless for the present connection.
    if (failure && healthChecksCurrent(operation, nodeId)) {
        auto losing = loseConnection(operation, QStringLiteral("runtime_path_failed ") + typeNameOf(failure));
        co_await losing;
    }
}

// Both the core's exit and a failed health check end here, and both use the ordinary stop, so the
// proxy settings are restored as after a stop by the user. Of two reports for one operation, the
// one that comes after it has ceased to be current does nothing.
QCoro::Task<void> WindowsConnectionBackend::loseConnection(ConnectionOperation operation, QString reason) {
    if (!_operations.isCurrent(operation)) {
        co_return;
    }
    logTo(_sessionLogPath, reason);
    auto stopping = stop();
    co_await stopping;
}

// Log

void WindowsConnectionBackend::log(const QString &event) const { _log.append(_sessionLogPath, event); }

// Used on the stop paths instead of log(), which lets a write failure through to its caller. The
// path is a parameter so that stopBody can go on writing to the file it noted.
void WindowsConnectionBackend::logTo(const std::optional<QString> &path, const QString &event) const {
    try {
        _log.append(path, event);
    } catch (...) {
        // A log that cannot be written never keeps a stop from ending the core and restoring the
        // proxy settings; the failure still reaches the last-resort handler.
        async::reportUncaughtError(std::current_exception());
    }
}

} // namespace tarvo::platforms
