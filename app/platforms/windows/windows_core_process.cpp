#include "platforms/windows/windows_core_process.hpp"

#include "platforms/windows/windows_session_config.hpp"
#include "platforms/windows/windows_session_ports.hpp"

#include "base/errors/app_exception.hpp"
#include "base/errors/connection_exception.hpp"

#include <QStringDecoder>

namespace tarvo::platforms {

namespace {

using connection::ConnectionPreparation;

constexpr qsizetype startupOutputLimit = 16384;
constexpr std::size_t controlSecretBytes = 32;

[[noreturn]] void failExited(int code) {
    throw StateException(QStringLiteral("连接核心启动后立即退出（退出码 %1）。").arg(code));
}

// The exit code of a core whose exit has settled (-1 when it failed to report one).
int exitCodeOf(const async::Future<int> &exit) {
    int code = -1;
    if (exit.isSettled() && !exit.hasError()) {
        // The future is settled, so this coroutine runs to its end before returning.
        [](async::Future<int> settled, int &out) -> QCoro::Task<void> { out = co_await settled; }(exit, code);
    }
    return code;
}

qint64 elapsedMs(Duration since, Duration now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

// Both streams of the core feed one bounded buffer, each decoded as UTF-8 across chunk borders.
OutputHandler captureInto(const std::shared_ptr<QString> &buffer) {
    auto decoders = std::make_shared<std::pair<QStringDecoder, QStringDecoder>>(QStringDecoder(QStringDecoder::Utf8),
                                                                                QStringDecoder(QStringDecoder::Utf8));
    return [weak = std::weak_ptr<QString>(buffer), decoders](OutputChannel channel, const QByteArray &bytes) {
        // The streams stay drained for the life of the process; what is read after capturing ended
        // is dropped.
        const auto captured = weak.lock();
        if (!captured || captured->size() >= startupOutputLimit) {
            return;
        }
        QStringDecoder &decoder = channel == OutputChannel::standardError ? decoders->first : decoders->second;
        const QString text = decoder(bytes);
        captured->append(text.left(startupOutputLimit - captured->size()));
    };
}

} // namespace

struct WindowsCoreProcess::Running {
    explicit Running(std::unique_ptr<ChildProcess> started) : child(std::move(started)), exit(child->exited()) {}
    std::unique_ptr<ChildProcess> child;
    async::Future<int> exit;
};

WindowsCoreProcess::WindowsCoreProcess(ProcessRunner &runner, CoreGuardHost &host, Clock &clock,
                                       RandomSource &random, QString userFolder, Timing timing)
    : _runner(runner), _host(host), _clock(clock), _random(random), _userFolder(std::move(userFolder)),
      _timing(timing) {}

WindowsCoreProcess::WindowsCoreProcess(ProcessRunner &runner, CoreGuardHost &host, Clock &clock,
                                       RandomSource &random, QString userFolder)
    : WindowsCoreProcess(runner, host, clock, random, std::move(userFolder), Timing{}) {}

WindowsCoreProcess::~WindowsCoreProcess() {
    // A core never outlives the connection that started it.
    if (_process) {
        _process->child->kill();
    }
}

std::optional<qint64> WindowsCoreProcess::processId() const {
    return _process ? std::optional<qint64>(_process->child->processId()) : std::nullopt;
}

std::optional<async::Future<int>> WindowsCoreProcess::exited() const {
    return _process ? std::optional<async::Future<int>>(_process->exit) : std::nullopt;
}

QString WindowsCoreProcess::takeStartupOutput() {
    const QString output = _startupOutput ? _startupOutput->trimmed() : QString();
    _startupOutput.reset();
    return output;
}

void WindowsCoreProcess::forget() {
    _process.reset();
    _verified = false;
}

QCoro::Task<ConnectionPreparation> WindowsCoreProcess::start(ConnectionPreparation preparation, WindowsPathPlan plan,
                                                             QString rulesDirectory, CheckedCore core,
                                                             async::CancellationToken operation, EventLog log,
                                                             std::function<QCoro::Task<void>()> onGuarded) {
    if (_process) {
        // The owner starts a core only when none runs; a second one would run unknown to it.
        throw StateException(QStringLiteral("a connection core is already running"));
    }
    // The ports are held until just before the core binds them; a failure to write still frees them.
    WindowsSessionPorts ports = WindowsSessionPorts::reserve(preparation.mixedPort(), preparation.apiPort());
    const ConnectionPreparation started = preparation.withPorts(ports.mixedPort(), ports.apiPort());
    const QString secret = QString::fromStdString(_random.hexToken(controlSecretBytes));
    // The configuration, like the checked core, stays held in this frame until the core is ready
    // (it has read both then) or its start failed.
    std::optional<files::FileHandle> configuration;
    try {
        configuration = writeCoreConfiguration(_userFolder, started.configPath(),
                                               buildWindowsSessionConfig(started, plan, rulesDirectory, secret));
    } catch (...) {
        ports.release();
        throw;
    }
    ports.release();
    operation.throwIfCancelled();

    ProcessCommand command = core.runCommand(started.configPath());
    _startupOutput = std::make_shared<QString>();
    const async::LivenessGuard::Token alive = _liveness.token();
    auto launching = _runner.start(std::move(command), captureInto(_startupOutput));
    std::unique_ptr<ChildProcess> child = co_await launching;
    // The owner was destroyed meanwhile (its destructor ended the core): the start ends without
    // touching it or writing to the connection's log; the child, known to nobody, ends with this frame.
    alive.throwIfGone();
    const auto running = std::make_shared<Running>(std::move(child));
    _process = running;
    _verified = false;
    _controlSecret = secret;
    const std::weak_ptr<Running> watched = running;
    running->exit.onSettled([this, alive, watched] {
        const auto exited = watched.lock();
        if (!alive || !exited || _process != exited) {
            return; // stopped or replaced meanwhile
        }
        const bool wasVerified = _verified;
        forget();
        if (wasVerified && _exitHandler) {
            _exitHandler(exitCodeOf(exited->exit));
        }
    });

    std::exception_ptr failure;
    try {
        operation.throwIfCancelled();
        auto guarding = operation.guard(_host.guardCore(running->child->processId()));
        const bool guarded = co_await guarding;
        alive.throwIfGone();
        if (!guarded) {
            throw StateException(QStringLiteral("无法管理本次核心进程。"));
        }
        if (onGuarded) {
            auto noting = onGuarded();
            co_await noting;
            alive.throwIfGone();
        }
        auto waiting = waitUntilReady(running, started, operation);
        co_await waiting;
        log(QStringLiteral("core_ready port=%1").arg(started.mixedPort()));
        co_return started;
    } catch (...) {
        failure = std::current_exception();
    }
    alive.throwIfGone();

    auto ending = running->child->stop(_timing.failedStartGrace, _timing.afterKill);
    (void)co_await ending;
    alive.throwIfGone();
    if (_process == running) {
        forget();
    }
    const QString output = takeStartupOutput();
    log(QStringLiteral("core_start_failed detail=") + (output.isEmpty() ? QStringLiteral("unavailable") : output));
    try {
        std::rethrow_exception(failure);
    } catch (const ConnectionCancelled &) {
        throw;
    } catch (...) {
        if (output.isEmpty()) {
            throw;
        }
    }
    throw StateException(QStringLiteral("连接核心启动失败：") + output);
}

QCoro::Task<void> WindowsCoreProcess::waitUntilReady(std::shared_ptr<Running> running,
                                                     ConnectionPreparation preparation,
                                                     async::CancellationToken operation) {
    const async::LivenessGuard::Token alive = _liveness.token();
    const Duration begun = _clock.monotonic();
    while (_clock.monotonic() - begun < _timing.portWait) {
        if (running->exit.isSettled()) {
            failExited(exitCodeOf(running->exit));
        }
        auto asking = operation.guard(
            _host.ownsListeners(running->child->processId(), preparation.mixedPort(), preparation.apiPort()));
        const bool owned = co_await asking;
        alive.throwIfGone();
        if (owned) {
            co_return;
        }
        auto pausing = sleep(_clock, _timing.portPoll, operation);
        co_await pausing;
        alive.throwIfGone();
    }
    if (running->exit.isSettled()) {
        failExited(exitCodeOf(running->exit));
    }
    throw StateException(QStringLiteral("连接核心未能及时打开本地代理端口 %1。").arg(preparation.mixedPort()));
}

QCoro::Task<std::optional<CoreStopReport>> WindowsCoreProcess::stop() {
    if (!_process) {
        co_return std::nullopt;
    }
    const std::shared_ptr<Running> running = _process;
    forget();
    // The owner may go away during the grace; the stop then still ends the core.
    Clock &clock = _clock;
    const Duration begun = clock.monotonic();
    auto stopping = running->child->stop(_timing.stopGrace, _timing.afterKill);
    const StopOutcome outcome = co_await stopping;
    co_return CoreStopReport{outcome.killed, elapsedMs(begun, clock.monotonic())};
}

} // namespace tarvo::platforms
