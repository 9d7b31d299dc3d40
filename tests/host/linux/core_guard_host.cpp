// A stand-in host for the core guard tests: starts COUNT cores one after another, guards each,
// ends every one but the last as a long-running host would between connections, prints the
// last core's process id and whether every guard answered true, then waits to be ended.
//
//   core_guard_host CORE COUNT

#include "network/core_guard.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const int count = std::atoi(argv[2]);
    bool allGuarded = true;
    pid_t core = 0;
    for (int i = 0; i < count; ++i) {
        char seconds[] = "600";
        char* arguments[] = {argv[1], seconds, nullptr};
        if (posix_spawn(&core, argv[1], nullptr, nullptr, arguments, environ) != 0) {
            return 3;
        }
        allGuarded = tarvo::host::GuardCoreProcess(core) && allGuarded;
        if (i + 1 < count) {
            kill(core, SIGKILL);
            waitpid(core, nullptr, 0);
        }
    }
    std::printf("%d %s\n", static_cast<int>(core), allGuarded ? "true" : "false");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}
