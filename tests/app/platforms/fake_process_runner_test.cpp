/*
 * Pins down how the fake process runner behaves, so that tests built on it can rely on it in place
 * of real processes. Runs and starts are scripted per program path, and what was accepted is
 * recorded for later checks. A child is steered through a control object taken before the start,
 * which emits output and counts termination requests and kills. Several cases hold the fake to the
 * conduct of a real child, such as when waiters fail and where a handler's exception goes.
 */
#include "platforms/testing/fake_process_runner.hpp"
#include "qt_app_fixture.hpp"
#include "reported_errors.hpp"

#include <gtest/gtest.h>

namespace tarvo::platforms::testing {
namespace {

using namespace std::chrono_literals;

class FakeProcessRunnerTest : public tarvo::testing::QtAppTest {
protected:
    FakeProcessRunner _runner;
};

TEST_F(FakeProcessRunnerTest, AnswersScriptedRunsInOrderAndRecordsThem) {
    ProcessResult answer;
    answer.exitCode = 1;
    answer.standardError = QStringLiteral("ERROR: The system was unable to find the specified registry key.");
    const QString reg = QStringLiteral("C:\\Windows\\System32\\reg.exe");
    // Scripts for one program are used in the order given: the first run gets exit code 1, the
    // second throws, and the third finds nothing left and succeeds.
    _runner.scriptRun(reg, answer);
    _runner.scriptStartFailure(reg);

    const ProcessCommand query{reg, {QStringLiteral("query"), QStringLiteral("HKCU\\Software\\Tarvo\\ProxyRecovery")}, {}, {}};
    EXPECT_EQ(await(_runner.run(query, RunOptions{})).exitCode, 1);
    EXPECT_THROW(await(_runner.run(query, RunOptions{})), ProcessException);
    EXPECT_EQ(await(_runner.run(query, RunOptions{})).exitCode, 0); // unscripted: success, no output
    // All three are recorded, including the run whose start failed.
    ASSERT_EQ(_runner.runs().size(), 3U);
    EXPECT_EQ(_runner.runs()[0].arguments, query.arguments);
}

TEST_F(FakeProcessRunnerTest, RefusesRelativeProgramsAndHonoursStartFailuresInEveryWayOfStarting) {
    // "C:reg.exe" names a drive but is relative to the current folder on it, so it is refused like
    // the others, and so is an empty path.
    for (const char *relative : {"reg.exe", "bin/sing-box", "C:reg.exe", ""}) {
        const ProcessCommand command{QString::fromLatin1(relative), {}, {}, {}};
        EXPECT_THROW(await(_runner.run(command, RunOptions{})), ProcessException) << relative;
        EXPECT_THROW(await(_runner.start(command, {})), ProcessException) << relative;
        EXPECT_THROW((void)_runner.startDetached(command), ProcessException) << relative;
    }
    // A refused path leaves no record, unlike the scripted start failure in the test above, which
    // counts as a run.
    EXPECT_TRUE(_runner.runs().empty() && _runner.starts().empty() && _runner.detachedStarts().empty());

    const QString core = QStringLiteral("C:\\Program Files\\Tarvo\\core\\sing-box.exe");
    // Scripted twice because each failure serves one attempt; start and startDetached draw from
    // the same script.
    _runner.scriptStartFailure(core);
    _runner.scriptStartFailure(core);
    EXPECT_THROW(await(_runner.start(ProcessCommand{core, {}, {}, {}}, {})), ProcessException);
    EXPECT_THROW((void)_runner.startDetached(ProcessCommand{core, {}, {}, {}}), ProcessException);
    EXPECT_NE(await(_runner.start(ProcessCommand{core, {}, {}, {}}, {})), nullptr); // the script is used up
    EXPECT_GT(_runner.startDetached(ProcessCommand{QStringLiteral("/usr/bin/true"), {}, {}, {}}), 0);
}

TEST_F(FakeProcessRunnerTest, ChildThatIgnoresTerminationIsKilledByStop) {
    // Taken before the start, since it controls the child that the next start returns.
    const auto control = _runner.nextChild();
    control->ignoresTermination = true;
    QByteArray output;
    auto child = await(_runner.start(ProcessCommand{QStringLiteral("/opt/core/sing-box"), {}, {}, {}},
                                     [&output](OutputChannel, const QByteArray &bytes) { output += bytes; }));
    control->emitOutput(OutputChannel::standardError, "started");
    EXPECT_EQ(output, "started");

    const StopOutcome outcome = await(child->stop(1200ms, 1s));
    // The child ignores the one termination request, so stop goes on to kill it once and reports
    // it as both killed and exited.
    EXPECT_TRUE(outcome.killed);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(control->terminationRequests, 1);
    EXPECT_EQ(control->kills, 1);
}

TEST_F(FakeProcessRunnerTest, ChildDestroyedWhileRunningIsKilledAndFailsItsWaitersOnALaterTurnAsARealChild) {
    const auto control = _runner.nextChild();
    int delivered = 0;
    auto child = await(_runner.start(ProcessCommand{QStringLiteral("/opt/core/sing-box"), {}, {}, {}},
                                     [&delivered](OutputChannel, const QByteArray &) { ++delivered; }));
    // Taken while the child exists; the future stays usable after the child is destroyed.
    const async::Future<int> exit = child->exited();

    child.reset();
    EXPECT_EQ(control->kills, 1);
    EXPECT_FALSE(exit.isSettled()); // never inside the child's destructor
    control->emitOutput(OutputChannel::standardOutput, "after the end");
    // The handler writes to a variable it holds by reference, so output after the child's end must
    // not reach it.
    EXPECT_EQ(delivered, 0); // its owner may be gone with it
    ASSERT_TRUE(spinUntil([&] { return exit.isSettled(); }));
    // The stored error is thrown again so that its type can be checked.
    EXPECT_THROW(std::rethrow_exception(exit.error()), OperationCancelledException);
}

TEST_F(FakeProcessRunnerTest, ThrowingOutputHandlerGoesToTheLastResortAsWithARealChild) {
    // Set up before the output is emitted, so that it is there to collect the report.
    tarvo::testing::ReportedErrors reported;
    const auto control = _runner.nextChild();
    auto child = await(_runner.start(ProcessCommand{QStringLiteral("/opt/core/sing-box"), {}, {}, {}},
                                     [](OutputChannel, const QByteArray &) {
                                         throw StateException(QStringLiteral("handler broke"));
                                     }));
    // The exception must not come out of emitOutput; it arrives once among the reported errors,
    // with its text unchanged.
    EXPECT_NO_THROW(control->emitOutput(OutputChannel::standardOutput, "line"));
    EXPECT_EQ(reported.texts, std::vector<QString>{QStringLiteral("handler broke")});
}

} // namespace
} // namespace tarvo::platforms::testing
