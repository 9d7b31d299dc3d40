/*
 * Runs real shell, sleep and cat children through a QtProcessRunner and checks the results, the
 * streamed output, the stop outcomes and which processes survive. Where timing matters, a script
 * prints a word or a process id once it is ready, and the test waits for that output before it
 * stops the child. Processes started by the child itself are watched by id, as the runner hands
 * out no handle for them. The sleeps last 30 seconds, far beyond the waits given in the tests, so
 * an early end must come from the runner.
 */
#include "platforms/process/qt_process_runner.hpp"
#include "qt_app_fixture.hpp"
#include "reported_errors.hpp"
#include "base/time/system_clock.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace tarvo::platforms {
namespace {

using namespace std::chrono_literals;

// Tests that need an environment or a working folder set it on the returned command.
ProcessCommand shell(const QString &script) {
    // The test's own child: a shell given by absolute path with the script as one argument.
    return ProcessCommand{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, {}, {}};
}

// Takes the future by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<int> exitCodeOf(async::Future<int> exit) { co_return co_await exit; }

// A process the test's child started; the test ends it should the runner leave it behind.
class Grandchild {
public:
    explicit Grandchild(pid_t pid) : _pid(pid) {}
    // The check for a positive id matters: toInt gives 0 for text that is no number, and kill with
    // id 0 would signal the test's own process group.
    ~Grandchild() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
        }
    }
    // Signal 0 delivers nothing and only asks whether the process exists; ESRCH means it does not.
    // An ended process that nobody has reaped yet still counts as existing, so callers poll this.
    // An id of 0 is never gone, which makes a test fail when the id could not be read.
    [[nodiscard]] bool gone() const { return _pid > 0 && ::kill(_pid, 0) != 0 && errno == ESRCH; }

private:
    pid_t _pid;
};

class ProcessRunnerTest : public tarvo::testing::QtAppTest {
protected:
    // Must stay above the runner, which is built from it: members are constructed in this order
    // and destroyed in reverse.
    SystemClock _clock;
    QtProcessRunner _runner{_clock};
};

TEST_F(ProcessRunnerTest, TimeLimitKillsAHangingChildAndSaysSo) {
    RunOptions options;
    options.timeLimit = 300ms;
    QElapsedTimer elapsed;
    elapsed.start();
    const ProcessResult result =
        await(_runner.run(ProcessCommand{QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}, {}}, options));
    EXPECT_TRUE(result.timedOut);
    // A child killed at the limit has no exit code of its own, so the result leaves it empty
    // instead of giving a number.
    EXPECT_FALSE(result.exitCode.has_value());
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST_F(ProcessRunnerTest, TimeLimitAndKillEndTheProcessesTheChildStarted) {
    // The grandchild ignores termination as its parent does and prints its id first.
    const QString script = QStringLiteral("trap '' TERM; sleep 30 & echo $!; while true; do sleep 0.05; done");

    RunOptions options;
    options.timeLimit = 300ms;
    const ProcessResult timedOut = await(_runner.run(shell(script), options));
    ASSERT_TRUE(timedOut.timedOut);
    // Output written before the limit is still returned, and the id is read from it.
    const Grandchild ofRun(timedOut.standardOutput.value_or(QString()).trimmed().toInt());
    EXPECT_TRUE(spinUntil([&] { return ofRun.gone(); }, 3s)) << "left running after the time limit";

    QByteArray output;
    auto child = await(_runner.start(shell(script), [&output](OutputChannel, const QByteArray &bytes) { output += bytes; }));
    // Output may arrive in pieces; the newline shows that the id is complete, where a part of it
    // would parse as another process's id.
    ASSERT_TRUE(spinUntil([&] { return output.endsWith('\n'); }));
    const Grandchild ofChild(output.trimmed().toInt());
    EXPECT_TRUE(await(child->stop(100ms, 2s)).killed);
    EXPECT_TRUE(spinUntil([&] { return ofChild.gone(); }, 3s)) << "left running after the kill";
}

TEST_F(ProcessRunnerTest, ProcessesLeftBehindByAChildThatEndedEndWithIt) {
    // The grandchild ignores termination; its parent does not, and it ends first.
    const QString leaves = QStringLiteral("(trap '' TERM; exec sleep 30) >/dev/null 2>&1 & echo $!");

    // The script sends the grandchild's output to /dev/null, so it does not hold the run's output
    // pipes open. Its exec makes the printed id that of sleep itself, which keeps ignoring
    // termination.
    const ProcessResult ran = await(_runner.run(shell(leaves), RunOptions{}));
    ASSERT_EQ(ran.exitCode, 0);
    const Grandchild ofRun(ran.standardOutput.value_or(QString()).trimmed().toInt());
    EXPECT_TRUE(spinUntil([&] { return ofRun.gone(); }, 3s)) << "left running after the run";

    QByteArray output;
    // The added wait keeps the shell alive until it is stopped; without it the shell would end
    // right after the echo.
    auto child = await(_runner.start(shell(leaves + QStringLiteral("; wait")),
                                     [&output](OutputChannel, const QByteArray &bytes) { output += bytes; }));
    ASSERT_TRUE(spinUntil([&] { return output.endsWith('\n'); }));
    const Grandchild ofChild(output.trimmed().toInt());
    const StopOutcome stopped = await(child->stop(2s, 1s));
    EXPECT_TRUE(stopped.exited && !stopped.killed);
    // The check follows the destruction of the handle, so it holds whether the grandchild is ended
    // at the stop or here.
    child.reset();
    EXPECT_TRUE(spinUntil([&] { return ofChild.gone(); }, 3s)) << "left running after its child went";
}

TEST_F(ProcessRunnerTest, CapturesOutputExitCodeEnvironmentAndWorkingFolder) {
    QTemporaryDir folder;
    // printf repeats its format for each argument, so both values are followed by a bar, and pwd
    // adds the folder and a newline. The expected path is canonical because the temporary folder
    // may be reached through a symbolic link.
    ProcessCommand command = shell(QStringLiteral("printf '%s|' \"$TARVO_CONFLICT_ALIAS\" \"$HOME\"; pwd; printf 'oops' >&2; exit 3"));
    command.environment = {{QStringLiteral("TARVO_CONFLICT_ALIAS"), QStringLiteral("Ethernet 2 ü")}};
    command.workingDirectory = folder.path();
    const ProcessResult result = await(_runner.run(command, RunOptions{}));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3);
    // The extra variable is added to the inherited environment, not in place of it.
    EXPECT_EQ(result.standardOutput,
              QStringLiteral("Ethernet 2 ü|") + qEnvironmentVariable("HOME") + QLatin1Char('|') +
                  QDir(folder.path()).canonicalPath() + QLatin1Char('\n'));
    EXPECT_EQ(result.standardError, QStringLiteral("oops"));
    EXPECT_FALSE(result.outputTruncated);
}

TEST_F(ProcessRunnerTest, ChildThatReadsItsInputSeesItsEndAtOnce) {
    // A run gives the child no input: a tool that reads standard input must not wait for more.
    RunOptions options;
    // Turns a child that waits for input into a timed-out result instead of a hanging test.
    options.timeLimit = 2s;
    const ProcessResult result = await(_runner.run(ProcessCommand{QStringLiteral("/bin/cat"), {}, {}, {}}, options));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    // The output must be present and empty; an optional without a value would not compare equal.
    EXPECT_EQ(result.standardOutput, QString());
}

TEST_F(ProcessRunnerTest, OutputIsCappedAndStrictUtf8RefusesInvalidBytes) {
    RunOptions options;
    options.outputLimitBytes = 1000;
    const ProcessResult big = await(_runner.run(shell(QStringLiteral(R"(head -c 100000 /dev/zero | tr '\0' a)")), options));
    // Going over the cap must not end the child: of 100000 bytes 1000 are kept, yet tr, whose
    // status the shell returns, still writes them all and exits with 0.
    EXPECT_EQ(big.exitCode, 0);
    EXPECT_TRUE(big.outputTruncated);
    EXPECT_EQ(big.standardOutput, QString(1000, QLatin1Char('a')));

    // Octal 377 is the byte 0xFF, which never occurs in UTF-8. The run itself still succeeds, and
    // only the text is withheld.
    const ProcessResult invalid = await(_runner.run(shell(QStringLiteral(R"(printf '\377')")), RunOptions{}));
    EXPECT_EQ(invalid.exitCode, 0);
    EXPECT_FALSE(invalid.standardOutput.has_value());
}

TEST_F(ProcessRunnerTest, RefusesARelativeProgramAndReportsAMissingOne) {
    // A sleep program is normally found through PATH, so this refusal is about the relative name,
    // not a missing file.
    EXPECT_THROW(await(_runner.run(ProcessCommand{QStringLiteral("sleep"), {QStringLiteral("1")}, {}, {}}, RunOptions{})),
                 ProcessException);
    EXPECT_THROW(await(_runner.run(ProcessCommand{QStringLiteral("/nonexistent/tool"), {}, {}, {}}, RunOptions{})),
                 ProcessException);
    EXPECT_THROW(await(_runner.start(ProcessCommand{QStringLiteral("/nonexistent/core"), {}, {}, {}}, {})),
                 ProcessException);
}

TEST_F(ProcessRunnerTest, LongRunningChildStreamsOutputAndStopsWithinItsGrace) {
    QByteArray output;
    // exec puts sleep in the shell's place, so the termination request reaches sleep directly.
    auto child = await(_runner.start(shell(QStringLiteral("echo ready; exec sleep 30")),
                                     [&output](OutputChannel, const QByteArray &bytes) { output += bytes; }));
    EXPECT_GT(child->processId(), 0);
    ASSERT_TRUE(spinUntil([&] { return output == "ready\n"; }));
    const StopOutcome outcome = await(child->stop(1200ms, 1s));
    EXPECT_TRUE(outcome.exited);
    EXPECT_FALSE(outcome.killed); // sleep ends on the termination request
    // The exit future is already settled when stop returns, with no further wait.
    EXPECT_TRUE(child->exited().isSettled());
}

TEST_F(ProcessRunnerTest, ChildIgnoringTerminationIsKilledAfterTheGrace) {
    QByteArray output;
    auto child = await(_runner.start(shell(QStringLiteral("trap '' TERM; echo armed; while true; do sleep 0.05; done")),
                                     [&output](OutputChannel, const QByteArray &bytes) { output += bytes; }));
    // Ask it to end only once the trap is in place.
    ASSERT_TRUE(spinUntil([&] { return output == "armed\n"; }));
    QElapsedTimer elapsed;
    elapsed.start();
    const StopOutcome outcome = await(child->stop(300ms, 1s));
    EXPECT_TRUE(outcome.killed);
    EXPECT_TRUE(outcome.exited);
    // The bound lies 10 ms under the 300 ms grace, which leaves room for a timer that fires
    // slightly early.
    EXPECT_GE(elapsed.elapsed(), 290);
    // A child ended by a signal settles its future with -1; it does not fail the waiter.
    EXPECT_EQ(await(exitCodeOf(child->exited())), -1);
}

TEST_F(ProcessRunnerTest, ChildDestroyedWhileItsStopWaitsIsNotTouchedAfterwards) {
    QByteArray output;
    auto child = await(_runner.start(shell(QStringLiteral("trap '' TERM; echo armed; while true; do sleep 0.05; done")),
                                     [&output](OutputChannel, const QByteArray &bytes) { output += bytes; }));
    ASSERT_TRUE(spinUntil([&] { return output == "armed\n"; }));
    std::optional<StopOutcome> outcome;
    // The lambda takes parameters, not captures: the closure dies at the end of this statement
    // while the coroutine is still suspended, and captures would die with it. The task runs at
    // once up to its first wait, so the stop has begun before the reset below.
    [](ChildProcess &stopped, std::optional<StopOutcome> &result) -> QCoro::Task<void> {
        result = co_await stopped.stop(100ms, 1s);
    }(*child, outcome);
    child.reset(); // its owner goes away during the grace period
    // The stop ends when its grace runs out, without touching the destroyed child.
    EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
}

TEST_F(ProcessRunnerTest, ChildDestroyedWithWaitersFailsThemOnALaterTurn) {
    auto child = await(_runner.start(shell(QStringLiteral("exec sleep 30")), {}));
    bool done = false;
    std::exception_ptr error;
    // The future is passed by value so that it outlives the child it came from.
    [](async::Future<int> exit, bool &finished, std::exception_ptr &failure) -> QCoro::Task<void> {
        try {
            (void)co_await exit;
        } catch (...) {
            // Kept so that the test body can check the type once the coroutine has finished.
            failure = std::current_exception();
        }
        finished = true;
    }(child->exited(), done, error);
    child.reset();
    EXPECT_FALSE(done); // never inside the child's destructor
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_THROW(std::rethrow_exception(error), OperationCancelledException);
}

TEST_F(ProcessRunnerTest, ThrowingOutputHandlerGoesToTheLastResort) {
    // In place before the child starts, so that it is there for the first exception the handler
    // throws.
    tarvo::testing::ReportedErrors reported;
    auto child = await(_runner.start(shell(QStringLiteral("echo ready; exec sleep 30")), [](OutputChannel, const QByteArray &) {
        throw StateException(QStringLiteral("handler broke"));
    }));
    ASSERT_TRUE(spinUntil([&] { return !reported.texts.empty(); }));
    EXPECT_EQ(reported.texts.front(), QStringLiteral("handler broke"));
    // A failing handler does not cost the caller the child, which can still be stopped normally.
    EXPECT_TRUE(await(child->stop(1200ms, 1s)).exited);
}

TEST_F(ProcessRunnerTest, DetachedProcessRunsOnItsOwn) {
    QTemporaryDir folder;
    // The script names the file without a folder, so it appears here only if the working directory
    // reached the process.
    const QString marker = QDir(folder.path()).filePath(QStringLiteral("started"));
    ProcessCommand command = shell(QStringLiteral("touch started"));
    command.workingDirectory = folder.path();
    EXPECT_GT(_runner.startDetached(command), 0);
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(marker); }));
    EXPECT_THROW((void)_runner.startDetached(ProcessCommand{QStringLiteral("relative/tool"), {}, {}, {}}),
                 ProcessException);
}

} // namespace
} // namespace tarvo::platforms
