/*
 * Drives ReadinessWait with a fake timer and clock, so no test sleeps: a test sets what the tables
 * show, starts a wait, moves the clock by hand and calls Recheck where a running timer would.
 * Answers arrive through the reply callback, which appends them to a vector, so the checks see
 * both the word given and how often it came. A wait may end at once, at a recheck, at its limit,
 * by cancelling, by a refused timer or by destruction.
 */
#include "tarvo/host/readiness_wait.hpp"

#include "fake_readiness_tables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tarvo::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeReadinessTables;

// A refused start is counted too. Nothing here calls back, so running merely records whether ticks
// would be due.
struct FakeTimer final : ReadinessTimer {
    bool canStart = true;
    bool running = false;
    int starts = 0;
    bool Start() override {
        ++starts;
        running = canStart;
        return canStart;
    }
    void Stop() override { running = false; }
};

struct FakeClock final : MonotonicClock {
    std::uint64_t now = 1000;
    std::uint64_t NowMs() override { return now; }
};

class ReadinessWaitTest : public ::testing::Test {
protected:
    // The callback keeps a reference, so the vector must still exist when the wait answers.
    ReadinessReply Recorder(std::vector<TunReadiness>& into) {
        return [&into](TunReadiness readiness) { into.push_back(readiness); };
    }

    FakeReadinessTables tables;
    FakeTimer timer;
    FakeClock clock;
    ReadinessWait wait{tables, timer, clock};
    std::vector<TunReadiness> answers;
};

TEST_F(ReadinessWaitTest, AnAdapterAlreadyReadyIsAnsweredAtOnceWithoutATimer) {
    tables.MakeReady();
    wait.WaitForReady(8000, Recorder(answers));
    EXPECT_THAT(answers, ElementsAre(TunReadiness::ready));
    EXPECT_EQ(timer.starts, 0);
    EXPECT_FALSE(wait.Waiting());
}

TEST_F(ReadinessWaitTest, AnswersReadyAtTheFirstRecheckThatFindsItReady) {
    tables.interfaces = {{{"tarvo", OperState::other, 1}}};
    wait.WaitForReady(8000, Recorder(answers));
    ASSERT_TRUE(timer.running);
    wait.Recheck();
    EXPECT_THAT(answers, IsEmpty());

    tables.MakeReady();
    clock.now += 250;
    wait.Recheck();
    EXPECT_THAT(answers, ElementsAre(TunReadiness::ready));
    EXPECT_FALSE(timer.running);
    wait.Recheck();  // nothing pending any more
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(ReadinessWaitTest, ATimeOutAnswersTheLastWordRead) {
    tables.interfaces = {{{"tarvo", OperState::up, 1}}};
    tables.routes = std::vector<Ipv4RouteEntry>{};
    wait.WaitForReady(500, Recorder(answers));
    // The wait began at 1000 with a limit of 500: at 1499 it is still pending, and at 1500 the
    // elapsed time equals the limit, which is enough to end it.
    clock.now += 499;
    wait.Recheck();
    EXPECT_THAT(answers, IsEmpty());
    clock.now += 1;
    wait.Recheck();
    EXPECT_THAT(answers, ElementsAre(TunReadiness::routesPending));
    EXPECT_FALSE(timer.running);
}

TEST_F(ReadinessWaitTest, ASecondWaitCancelsTheFirstAndRunsWithItsOwnLimit) {
    tables.interfaces = {{{"tarvo", OperState::down, 1}}};
    std::vector<TunReadiness> first;
    wait.WaitForReady(300, Recorder(first));
    wait.WaitForReady(5000, Recorder(answers));
    EXPECT_THAT(first, ElementsAre(TunReadiness::cancelled));
    // Both waits began at 1000, so 1300 is the first one's limit and 6000 the second's.
    clock.now += 300;
    wait.Recheck();
    EXPECT_THAT(answers, IsEmpty()) << "the first wait's limit must not end the second";
    clock.now += 4700;
    wait.Recheck();
    EXPECT_THAT(answers, ElementsAre(TunReadiness::adapterDown));
}

TEST_F(ReadinessWaitTest, CancelAnswersCancelledAndWithoutAWaitDoesNothing) {
    wait.CancelWait();
    EXPECT_THAT(answers, IsEmpty());

    tables.interfaces = std::vector<InterfaceEntry>{};
    wait.WaitForReady(8000, Recorder(answers));
    wait.CancelWait();
    EXPECT_THAT(answers, ElementsAre(TunReadiness::cancelled));
    EXPECT_FALSE(timer.running);
}

TEST_F(ReadinessWaitTest, ATimerThatCannotStartAnswersCheckFailed) {
    timer.canStart = false;
    // With no adapter listed the wait cannot be answered at once and has to try the timer; the
    // refusal is then answered as checkFailed, not as adapterMissing.
    tables.interfaces = std::vector<InterfaceEntry>{};
    wait.WaitForReady(8000, Recorder(answers));
    EXPECT_THAT(answers, ElementsAre(TunReadiness::checkFailed));
    EXPECT_FALSE(wait.Waiting());
}

TEST(ReadinessWait, DestroyingTheWaitAnswersAPendingReplyCancelled) {
    FakeReadinessTables tables;
    tables.interfaces = std::vector<InterfaceEntry>{};
    FakeTimer timer;
    FakeClock clock;
    // Declared outside the inner block so that it outlives the wait, whose destructor calls the
    // reply.
    std::vector<TunReadiness> answers;
    {
        ReadinessWait wait(tables, timer, clock);
        wait.WaitForReady(8000, [&](TunReadiness readiness) { answers.push_back(readiness); });
    }
    EXPECT_THAT(answers, ElementsAre(TunReadiness::cancelled));
}

}  // namespace
}  // namespace tarvo::host
