/*
 * Runs programs through QProcess: process signals and clock timers settle promises, and the
 * coroutines wait on those. All three ways of starting share one configuration step, which refuses
 * relative paths. A bounded run collects capped output and decodes it at the end, while a
 * long-running child passes raw chunks to the caller's handler. Both keep the child in a process
 * tree, which must be prepared before the start and told of the process right after it. A detached
 * process gets no tree and is left to itself.
 */
#include "platforms/process/qt_process_runner.hpp"

#include "base/async/liveness_guard.hpp"
#include "base/async/spawn.hpp"
#include "platforms/process/process_tree.hpp"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#ifdef _WIN32
#include <string>

#include <windows.h>
#endif

namespace tarvo::platforms {
namespace {

// Bounds the blocking wait in the child's destructor, so a process that is slow to vanish holds up
// the thread for one second at most.
constexpr std::chrono::seconds kReapAfterKill{1};

void configure(QProcess &process, const ProcessCommand &command) {
    if (!QFileInfo(command.program).isAbsolute()) {
        throw ProcessException(command.program, QStringLiteral("the program must be given by absolute path"));
    }
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.workingDirectory.isEmpty()) {
        process.setWorkingDirectory(command.workingDirectory);
    }
    // Setting an environment replaces the inherited one entirely, so the additions go into a copy
    // of the system's; an entry with an existing name overrides it. Without additions, QProcess
    // passes on the inherited environment by itself.
    if (!command.environment.empty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : command.environment) {
            environment.insert(name, value);
        }
        process.setProcessEnvironment(environment);
    }
}

std::optional<QString> decode(const QByteArray &bytes, OutputDecoding decoding) {
    if (decoding == OutputDecoding::consoleCodePage) {
#ifdef _WIN32
        // MultiByteToWideChar reports failure for zero bytes, so empty output must be answered
        // here or it would count as undecodable.
        if (bytes.isEmpty()) {
            return QString();
        }
        // The first call only measures the text; the second one fills a buffer of exactly that
        // length.
        const int length = MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), static_cast<int>(bytes.size()), nullptr, 0);
        if (length <= 0) {
            return std::nullopt;
        }
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), static_cast<int>(bytes.size()), wide.data(), length);
        return QString::fromStdWString(wide);
#else
        return QString::fromUtf8(bytes);
#endif
    }
    // Stateless makes a character cut off at the end an error instead of keeping it for a next
    // call, so incomplete text is refused too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Output of one stream, kept up to a limit; the rest is read and dropped so the child never blocks.
struct CappedOutput {
    QByteArray bytes;
    bool truncated = false;

    void append(const QByteArray &chunk, qint64 limit) {
        // With a limit of 10 and 8 bytes held, a chunk of 5 adds 2 bytes and sets the flag; later
        // chunks find no room and are dropped. A chunk that fits exactly does not count as
        // truncated.
        const qint64 room = limit - bytes.size();
        if (room >= chunk.size()) {
            bytes += chunk;
        } else {
            if (room > 0) {
                bytes += chunk.left(room);
            }
            truncated = true;
        }
    }
};

int exitCodeOf(const QProcess &process) {
    // QProcess gives a meaningful exit code only after a normal exit, so a crash or kill is mapped
    // to -1.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Owns one long-running process. QProcess signals feed the output handler and the exit promise, on
// which stop() and outside callers wait.
class QtChildProcess final : public ChildProcess {
public:
    QtChildProcess(Clock &clock, OutputHandler onOutput) : _clock(clock), _onOutput(std::move(onOutput)) {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            deliver(OutputChannel::standardOutput, _process.readAllStandardOutput());
        });
        QObject::connect(&_process, &QProcess::readyReadStandardError, [this] {
            deliver(OutputChannel::standardError, _process.readAllStandardError());
        });
        // Queued: whoever awaits the exit may destroy this object, which must not happen inside
        // the QProcess's own signals.
        QObject::connect(&_process, &QProcess::finished, &_process, [this] {
            // Remaining output is delivered before the exit is announced, so whoever awaits the
            // exit has already been handed everything that was read.
            deliver(OutputChannel::standardOutput, _process.readAllStandardOutput());
            deliver(OutputChannel::standardError, _process.readAllStandardError());
            _exit.complete(exitCodeOf(_process));
        }, Qt::QueuedConnection);
    }

    ~QtChildProcess() override {
        // Disconnecting must come first: waitForFinished() can emit signals, which would call the
        // output handler from an object that is being destroyed.
        _process.disconnect();
        if (_process.state() != QProcess::NotRunning) {
            _tree.kill(_process);
            _process.waitForFinished(static_cast<int>(std::chrono::milliseconds(kReapAfterKill).count()));
        }
    }

    // Completes once the process is running and throws ProcessException if it cannot start. The
    // command may be a reference because start() holds it in its own frame until this is done.
    QCoro::Task<void> launch(const ProcessCommand &command) {
        configure(_process, command);
        _tree.prepare(_process);
        // Queued, for the same reason as the exit: a failed start destroys this object.
        async::Promise<void> started;
        const auto onStarted = QObject::connect(
            &_process, &QProcess::started, &_process, [started] { started.complete(); }, Qt::QueuedConnection);
        const auto onError = QObject::connect(
            &_process, &QProcess::errorOccurred, &_process,
            [this, started](QProcess::ProcessError error) {
                // Other errors, such as a crash, also arrive here, but they are reported through
                // the exit.
                if (error == QProcess::FailedToStart) {
                    started.fail(std::make_exception_ptr(ProcessException(_process.program(), _process.errorString())));
                }
            },
            Qt::QueuedConnection);
        _process.start();
        _tree.started(_process);
        co_await started.future();
        QObject::disconnect(onStarted);
        QObject::disconnect(onError);
    }

    [[nodiscard]] qint64 processId() const override { return _process.processId(); }
    [[nodiscard]] async::Future<int> exited() const override { return _exit.future(); }
    void requestTermination() override { _tree.requestTermination(_process); }
    void kill() override { _tree.kill(_process); }

    [[nodiscard]] QCoro::Task<StopOutcome> stop(Duration grace, Duration afterKill) override {
        StopOutcome outcome;
        // Taken by value, so the wait does not depend on this object's promise member. The whole
        // stop takes at most `grace` plus `afterKill`; an already ended process returns at once.
        const auto exit = _exit.future();
        if (!exit.isSettled()) {
            // The owner may destroy this child during the grace period (its destructor kills the
            // process): the stop then ends without touching it.
            const auto alive = _liveness.token();
            requestTermination();
            outcome.exited = co_await waitForExit(exit, grace);
            if (!outcome.exited && alive) {
                outcome.killed = true;
                kill();
                outcome.exited = co_await waitForExit(exit, afterKill);
            }
        } else {
            outcome.exited = true;
        }
        co_return outcome;
    }

private:
    // Runs inside the QProcess's signals: a throwing handler must not unwind into the event loop.
    void deliver(OutputChannel channel, const QByteArray &bytes) {
        if (!bytes.isEmpty() && _onOutput) {
            async::invokeReportingErrors([&] { _onOutput(channel, bytes); });
        }
    }

    // Gives true if the exit comes within the limit, otherwise false. The object is used only
    // before the wait begins, to arm the timer, so it may be destroyed meanwhile. The exit
    // callback holds the promise by value because it can run after this coroutine has ended.
    QCoro::Task<bool> waitForExit(async::Future<int> exit, Duration limit) {
        async::Promise<bool> waited;
        exit.onSettled([waited] { waited.complete(true); });
        const auto timer = _clock.singleShot(limit, [waited] { waited.complete(false); });
        co_return co_await waited.future();
    }

    Clock &_clock;
    OutputHandler _onOutput;
    ProcessTree _tree; // outlives the process, whose destruction may still need it
    QProcess _process;
    async::Promise<int> _exit;
    async::LivenessGuard _liveness;
};

} // namespace

ProcessException::ProcessException(QString program, QString message)
    : AppException(program + QStringLiteral(": ") + message), _program(std::move(program)),
      _message(std::move(message)) {}

QCoro::Task<ProcessResult> QtProcessRunner::run(ProcessCommand command, RunOptions options) {
    // Declared before the process so that it is destroyed after it; its destructor also ends what
    // the program left running.
    ProcessTree tree;
    auto process = std::make_shared<QProcess>();
    configure(*process, command);
    tree.prepare(*process);
    // The child gets no input: a tool that reads standard input sees its end at once instead of
    // waiting for the time limit.
    process->setStandardInputFile(QProcess::nullDevice());
    CappedOutput out;
    CappedOutput err;
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, [&out, &options, p = process.get()] {
        out.append(p->readAllStandardOutput(), options.outputLimitBytes);
    });
    QObject::connect(process.get(), &QProcess::readyReadStandardError, [&err, &options, p = process.get()] {
        err.append(p->readAllStandardError(), options.outputLimitBytes);
    });
    // Queued: the waiting coroutine releases the QProcess, which must not happen inside the
    // QProcess's own signals.
    async::Promise<void> ended;
    QObject::connect(process.get(), &QProcess::finished, process.get(), [ended] { ended.complete(); },
                     Qt::QueuedConnection);
    QObject::connect(
        process.get(), &QProcess::errorOccurred, process.get(),
        [ended, p = process.get()](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                ended.fail(std::make_exception_ptr(ProcessException(p->program(), p->errorString())));
            }
        },
        Qt::QueuedConnection);

    bool timedOut = false;
    // The limit ends the whole tree: a tool's own children must not outlive it.
    const auto limit = _clock.singleShot(options.timeLimit, [&timedOut, &tree, p = process.get()] {
        // The timer only marks the run and kills the tree; the finished signal that follows is
        // what resumes the coroutine. It is armed before the start, so starting up counts towards
        // the limit.
        timedOut = true;
        tree.kill(*p);
    });
    process->start();
    tree.started(*process);
    try {
        co_await ended.future();
    } catch (...) {
        // The output handlers refer to locals of this coroutine that are destroyed before the
        // process, so they are detached on the failure path as well.
        process->disconnect();
        throw;
    }
    // Collects what no read signal has fetched yet. Decoding waits until all bytes are together,
    // since a chunk may end in the middle of a character.
    out.append(process->readAllStandardOutput(), options.outputLimitBytes);
    err.append(process->readAllStandardError(), options.outputLimitBytes);
    process->disconnect();

    ProcessResult result;
    result.timedOut = timedOut;
    // After a time-out the exit status would only describe the kill, so no code is given; the
    // output gathered until then is still returned.
    if (!timedOut) {
        result.exitCode = exitCodeOf(*process);
    }
    result.standardOutput = decode(out.bytes, options.decoding);
    result.standardError = decode(err.bytes, options.decoding);
    result.outputTruncated = out.truncated || err.truncated;
    co_return result;
}

QCoro::Task<std::unique_ptr<ChildProcess>> QtProcessRunner::start(ProcessCommand command, OutputHandler onOutput) {
    auto child = std::make_unique<QtChildProcess>(_clock, std::move(onOutput));
    // If the launch throws, the unique_ptr destroys the half-started child and the exception
    // reaches the caller.
    co_await child->launch(command);
    co_return std::unique_ptr<ChildProcess>(std::move(child));
}

qint64 QtProcessRunner::startDetached(const ProcessCommand &command) {
    // This object only carries the settings; the detached process is not bound to it and goes on
    // after it is gone. Null devices replace all three streams, so the process does not share the
    // client's.
    QProcess process;
    configure(process, command);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) {
        throw ProcessException(command.program, process.errorString());
    }
    return pid;
}

QString windowsSystemToolPath(const QString &relativePath) {
#ifdef _WIN32
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    // Zero means failure, and a value of MAX_PATH or more is the size that would have been needed,
    // in which case the buffer holds no usable path.
    if (length == 0 || length >= MAX_PATH) {
        throw StateException(QStringLiteral("the Windows system directory cannot be determined"));
    }
    return QDir::toNativeSeparators(QString::fromWCharArray(buffer, static_cast<int>(length)) +
                                    QLatin1Char('\\') + relativePath);
#else
    return QStringLiteral("C:\\Windows\\System32\\") + relativePath;
#endif
}

} // namespace tarvo::platforms
