#pragma once

#include "base/async/future.hpp"
#include "base/errors/app_exception.hpp"
#include "base/time/instant.hpp"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::platforms {

// A program to run: always by absolute path, with an argument list and never through a shell.
struct ProcessCommand {
    QString program;
    QStringList arguments;
    QString workingDirectory;                              // empty: the client's own
    std::vector<std::pair<QString, QString>> environment;  // added to the inherited environment
};

enum class OutputDecoding {
    utf8,           // strict UTF-8; invalid bytes give no text
    consoleCodePage // what Windows console tools write into a pipe (the OEM code page);
                    // UTF-8 (lenient) elsewhere
};

struct RunOptions {
    std::chrono::milliseconds timeLimit{6000}; // every run is bounded; 6 s is the script limit
    qint64 outputLimitBytes = 1 << 20; // per stream; later output is read and dropped
    OutputDecoding decoding = OutputDecoding::utf8;
};

struct ProcessResult {
    std::optional<int> exitCode; // none when the time limit ended the run
    bool timedOut = false;
    // Decoded output; none when the bytes are not valid in the chosen decoding.
    std::optional<QString> standardOutput;
    std::optional<QString> standardError;
    bool outputTruncated = false;
};

// A program that could not be started (or was refused, such as a relative path).
class ProcessException : public AppException {
public:
    ProcessException(QString program, QString message);
    [[nodiscard]] const char *typeName() const noexcept override { return "ProcessException"; }
    [[nodiscard]] const QString &program() const noexcept { return _program; }
    [[nodiscard]] const QString &message() const noexcept { return _message; }

private:
    QString _program;
    QString _message;
};

enum class OutputChannel { standardOutput, standardError };
using OutputHandler = std::function<void(OutputChannel, const QByteArray &)>;

struct StopOutcome {
    bool killed = false; // the grace period ran out and the process was killed
    bool exited = false; // the process had ended when the stop finished waiting
};

// A long-running child. Its output streams are drained for its whole life.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    [[nodiscard]] virtual qint64 processId() const = 0;
    // Completes with the exit code when the process ends (-1 when it crashed or was killed).
    [[nodiscard]] virtual async::Future<int> exited() const = 0;
    virtual void requestTermination() = 0; // asks the process (and what it started) to end
    virtual void kill() = 0;               // ends it and every process it started forcibly
    // Asks the process to end, waits `grace`, then kills it and waits `afterKill` more.
    [[nodiscard]] virtual QCoro::Task<StopOutcome> stop(Duration grace, Duration afterKill) = 0;
};

// Runs child processes. Every wait is bounded by the caller's limits.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Runs to completion within the time limit; a child still running then is killed together
    // with every process it started. The child's standard input is empty.
    // Fails with ProcessException when the program cannot be started.
    [[nodiscard]] virtual QCoro::Task<ProcessResult> run(ProcessCommand command, RunOptions options) = 0;

    // Starts a long-running child; `onOutput` receives its output as it arrives (an exception it
    // throws goes to async::reportUncaughtError).
    [[nodiscard]] virtual QCoro::Task<std::unique_ptr<ChildProcess>> start(ProcessCommand command,
                                                                          OutputHandler onOutput) = 0;

    // Starts a process that is not tied to the client (no standard streams) and returns its id.
    virtual qint64 startDetached(const ProcessCommand &command) = 0;
};

// A Windows tool in the system directory (GetSystemDirectoryW), for example "reg.exe" or
// "WindowsPowerShell\\v1.0\\powershell.exe"; never found through PATH or an environment variable.
// Elsewhere, where stand-ins take the tools' place, its place on a standard installation.
[[nodiscard]] QString windowsSystemToolPath(const QString &relativePath);

} // namespace tarvo::platforms
