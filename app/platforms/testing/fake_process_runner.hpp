#pragma once

#include "base/async/spawn.hpp"
#include "platforms/process/process_runner.hpp"

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace tarvo::platforms::testing {

// A child whose life the test drives: it emits output and exits when told to, and records the
// requests it received. With `ignoresTermination` it only ends when killed.
class FakeChildProcess final : public ChildProcess {
public:
    struct Control {
        qint64 processId = 4242;
        bool ignoresTermination = false;
        int terminationRequests = 0;
        int kills = 0;
        // The bounds of every stop asked of the child: its grace, then the wait after the kill.
        std::vector<std::pair<Duration, Duration>> stops;
        OutputHandler onOutput;
        async::Promise<int> exit;

        // Delivers output as the real child does: a handler's exception goes to the last resort.
        void emitOutput(OutputChannel channel, const QByteArray &bytes) const {
            if (onOutput) {
                async::invokeReportingErrors([&] { onOutput(channel, bytes); });
            }
        }
        void exitWith(int code) const { exit.complete(code); }
    };

    explicit FakeChildProcess(std::shared_ptr<Control> control) : _control(std::move(control)) {}
    // As a real child going away: no more output, a running child is killed and its exit waiters
    // fail with BrokenPromiseException on a later turn of the event loop.
    ~FakeChildProcess() override;

    [[nodiscard]] qint64 processId() const override { return _control->processId; }
    [[nodiscard]] async::Future<int> exited() const override { return _control->exit.future(); }
    void requestTermination() override;
    void kill() override;
    [[nodiscard]] QCoro::Task<StopOutcome> stop(Duration grace, Duration afterKill) override;

private:
    std::shared_ptr<Control> _control;
};

// A ProcessRunner that answers from a script and records every command it starts. Like the real
// runner it refuses a program not given by absolute path (the Windows form counts as absolute).
class FakeProcessRunner final : public ProcessRunner {
public:
    // The next run of `program` answers `result` (runs without a scripted answer exit 0, no output).
    void scriptRun(const QString &program, ProcessResult result);
    // The next run, start or detached start of `program` fails to start.
    void scriptStartFailure(const QString &program);
    // The control of the next started child (created on first use).
    std::shared_ptr<FakeChildProcess::Control> nextChild();

    [[nodiscard]] const std::vector<ProcessCommand> &runs() const { return _runs; }
    // The options of every run, in the order of `runs()`.
    [[nodiscard]] const std::vector<RunOptions> &runOptions() const { return _runOptions; }
    [[nodiscard]] const std::vector<ProcessCommand> &starts() const { return _starts; }
    [[nodiscard]] const std::vector<ProcessCommand> &detachedStarts() const { return _detached; }

    [[nodiscard]] QCoro::Task<ProcessResult> run(ProcessCommand command, RunOptions options) override;
    [[nodiscard]] QCoro::Task<std::unique_ptr<ChildProcess>> start(ProcessCommand command,
                                                                  OutputHandler onOutput) override;
    qint64 startDetached(const ProcessCommand &command) override;

private:
    // Throws when the next scripted answer of `program` is a start failure (and consumes it).
    void takeStartFailure(const QString &program);

    struct Answer {
        std::optional<ProcessResult> result; // none: failure to start
    };
    std::map<QString, std::deque<Answer>> _answers;
    std::deque<std::shared_ptr<FakeChildProcess::Control>> _children;
    std::vector<ProcessCommand> _runs;
    std::vector<RunOptions> _runOptions;
    std::vector<ProcessCommand> _starts;
    std::vector<ProcessCommand> _detached;
};

} // namespace tarvo::platforms::testing
