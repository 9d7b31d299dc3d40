/*
 * Plays the process runner for tests. Each way of starting a program checks its path, records the
 * command and then consults that program's queue of scripted answers, so a refused path leaves no
 * record while a scripted failure does. A started child shares its Control with the test, which
 * can go on reading the counters after the child is destroyed.
 */
#include "platforms/testing/fake_process_runner.hpp"

#include <QFileInfo>
#include <QRegularExpression>

namespace tarvo::platforms::testing {
namespace {

// Absolute on this system, or in the Windows form ("C:\...", "\\server\..."): tests of Windows
// code script Windows tools on every system.
bool isAbsoluteProgram(const QString &program) {
    // Matches "C:\tool.exe" and "C:/tool.exe" but not "C:tool.exe", which is relative to the
    // drive's current folder.
    static const QRegularExpression windowsAbsolute(QStringLiteral(R"(^([A-Za-z]:[\\/]|\\\\))"));
    return QFileInfo(program).isAbsolute() || windowsAbsolute.match(program).hasMatch();
}

// Refuses what the real runner refuses before starting anything.
void checkProgram(const QString &program) {
    if (!isAbsoluteProgram(program)) {
        throw ProcessException(program, QStringLiteral("the program must be given by absolute path"));
    }
}

} // namespace

FakeChildProcess::~FakeChildProcess() {
    // The test may still hold the control; cleared, it delivers nothing more to a handler whose
    // owner may be gone.
    _control->onOutput = {};
    if (!_control->exit.isSettled()) {
        ++_control->kills;
        // Failing the promise right here could resume its waiters inside the destructor. The
        // lambda holds its own reference to the control because `_control` goes with this object.
        async::runLater([control = _control] {
            control->exit.fail(std::make_exception_ptr(BrokenPromiseException()));
        });
    }
}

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

QCoro::Task<StopOutcome> FakeChildProcess::stop(Duration grace, Duration afterKill) {
    // Fake children end at once when they end at all, so no time passes here.
    _control->stops.emplace_back(grace, afterKill);
    StopOutcome outcome;
    // A child that obeys settles with 0 in requestTermination, so `killed` stays false; one that
    // ignores termination is killed and settles with -1. A child already ended receives neither
    // request.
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

// The control stays queued until start() takes it, so a test can prepare it beforehand and
// repeated calls give the same one.
std::shared_ptr<FakeChildProcess::Control> FakeProcessRunner::nextChild() {
    if (_children.empty()) {
        _children.push_back(std::make_shared<FakeChildProcess::Control>());
    }
    return _children.front();
}

void FakeProcessRunner::takeStartFailure(const QString &program) {
    auto &queue = _answers[program];
    // A scripted result at the front is left in place for run().
    if (!queue.empty() && !queue.front().result) {
        queue.pop_front();
        throw ProcessException(program, QStringLiteral("scripted start failure"));
    }
}

QCoro::Task<ProcessResult> FakeProcessRunner::run(ProcessCommand command, RunOptions options) {
    checkProgram(command.program);
    _runs.push_back(command);
    _runOptions.push_back(options);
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
    checkProgram(command.program);
    _starts.push_back(command);
    takeStartFailure(command.program);
    auto control = nextChild();
    // Taken only after the failure check, so a failed start leaves the prepared child to the next
    // one.
    _children.pop_front();
    control->onOutput = std::move(onOutput);
    co_return std::unique_ptr<ChildProcess>(std::make_unique<FakeChildProcess>(control));
}

qint64 FakeProcessRunner::startDetached(const ProcessCommand &command) {
    checkProgram(command.program);
    _detached.push_back(command);
    takeStartFailure(command.program);
    // The command is already recorded, so the first id is 5001, and a failed start uses up a
    // number too.
    return 5000 + static_cast<qint64>(_detached.size());
}

} // namespace tarvo::platforms::testing
