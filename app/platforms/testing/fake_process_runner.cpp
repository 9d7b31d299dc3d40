#include "testing/fake_process_runner.hpp"

namespace tarvo::platforms::testing {

void FakeChildProcess::requestTermination() {
    ++_control->terminationRequests;
    if (!_control->ignoresTermination) {
        _control->exitWith(0);
    }
}

void FakeChildProcess::kill() {
    ++_control->kills;
    _control->exitWith(-1);
}

QCoro::Task<StopOutcome> FakeChildProcess::stop(Duration, Duration) {
    // Fake children end at once when they end at all, so no time passes here.
    StopOutcome outcome;
    if (!_control->exit.isSettled()) {
        requestTermination();
        if (!_control->exit.isSettled()) {
            outcome.killed = true;
            kill();
        }
    }
    outcome.exited = _control->exit.isSettled();
    co_return outcome;
}

void FakeProcessRunner::scriptRun(const QString &program, ProcessResult result) {
    _answers[program].push_back(Answer{std::move(result)});
}

void FakeProcessRunner::scriptStartFailure(const QString &program) {
    _answers[program].push_back(Answer{std::nullopt});
}

std::shared_ptr<FakeChildProcess::Control> FakeProcessRunner::nextChild() {
    if (_children.empty()) {
        _children.push_back(std::make_shared<FakeChildProcess::Control>());
    }
    return _children.front();
}

QCoro::Task<ProcessResult> FakeProcessRunner::run(ProcessCommand command, RunOptions) {
    _runs.push_back(command);
    auto &queue = _answers[command.program];
    if (queue.empty()) {
        ProcessResult result;
        result.exitCode = 0;
        result.standardOutput = QString();
        result.standardError = QString();
        co_return result;
    }
    Answer answer = std::move(queue.front());
    queue.pop_front();
    if (!answer.result) {
        throw ProcessException(command.program, QStringLiteral("scripted start failure"));
    }
    co_return *answer.result;
}

QCoro::Task<std::unique_ptr<ChildProcess>> FakeProcessRunner::start(ProcessCommand command, OutputHandler onOutput) {
    _starts.push_back(command);
    auto control = nextChild();
    _children.pop_front();
    control->onOutput = std::move(onOutput);
    co_return std::unique_ptr<ChildProcess>(std::make_unique<FakeChildProcess>(control));
}

qint64 FakeProcessRunner::startDetached(const ProcessCommand &command) {
    _detached.push_back(command);
    return 5000 + static_cast<qint64>(_detached.size());
}

} // namespace tarvo::platforms::testing
