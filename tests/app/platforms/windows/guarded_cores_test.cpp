// The guarded cores that a test counts and kills, in a pid namespace of the test's own
// (in_pid_namespace.sh), where an ended core's process id can be handed to another process at once,
// as it is on a busy machine once the ids have wrapped.
#include "guarded_cores.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::platforms::fixture {
namespace {

pid_t startSleep() {
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char *arguments[] = {program, seconds, nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, program, nullptr, nullptr, arguments, environ) == 0 ? pid : -1;
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool inOwnPidNamespace() {
    const char *outer = std::getenv("TARVO_OUTER_PID_NAMESPACE");
    std::error_code error;
    const auto own = std::filesystem::read_symlink("/proc/self/ns/pid", error);
    return outer != nullptr && !error && own.string() != outer;
}

// Which process id the next started process gets (one past `last`), in this pid namespace only.
bool setLastPid(pid_t last) {
    std::ofstream out("/proc/sys/kernel/ns_last_pid");
    out << last;
    out.flush();
    return static_cast<bool>(out);
}

TEST(GuardedCoresTest, AnEndedCoresIdTakenByAnotherProcessIsNeitherCountedNorKilled) {
    if (!inOwnPidNamespace()) {
        GTEST_SKIP() << "needs a pid namespace of its own (in_pid_namespace.sh)";
    }
    GuardedCores cores;
    const pid_t core = startSleep();
    ASSERT_GT(core, 1);
    cores.note(core);
    EXPECT_EQ(cores.running(), 1);

    end(core);
    EXPECT_EQ(cores.running(), 0);
    ASSERT_TRUE(setLastPid(core - 1));
    const pid_t other = startSleep();
    ASSERT_EQ(other, core) << "the ended core's id was not handed on";

    EXPECT_EQ(cores.running(), 0);
    EXPECT_FALSE(cores.killNewest());
    EXPECT_EQ(::waitpid(other, nullptr, WNOHANG), 0) << "the other process was killed";
    end(other);
}

TEST(GuardedCoresTest, TheNewestRunningCoreIsKilledAndAProcessOfAnotherParentIsNotNoted) {
    if (!inOwnPidNamespace()) {
        GTEST_SKIP() << "needs a pid namespace of its own (in_pid_namespace.sh)";
    }
    GuardedCores cores;
    const pid_t older = startSleep();
    const pid_t newer = startSleep();
    cores.note(older);
    cores.note(newer);
    cores.note(::getppid()); // the shell that started this test is no core of its own
    EXPECT_EQ(cores.running(), 2);

    EXPECT_TRUE(cores.killNewest());
    int status = 0;
    ASSERT_EQ(::waitpid(newer, &status, 0), newer);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(::waitpid(older, nullptr, WNOHANG), 0);
    EXPECT_EQ(cores.running(), 1);
    end(older);
    EXPECT_EQ(cores.running(), 0);
    EXPECT_FALSE(cores.killNewest());
}

} // namespace
} // namespace tarvo::platforms::fixture
