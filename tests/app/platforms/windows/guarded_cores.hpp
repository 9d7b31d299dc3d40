#pragma once
// The connection cores that a test's host side was asked to guard, each held as a process file
// descriptor (pidfd) from the moment it was noted. A process id alone names whatever process has it
// now: on a busy machine the ids wrap within minutes, and an ended core's id goes to a process or
// thread that may not even be this test's. So a core counts as running while its own pidfd has
// not reported its end, and a kill goes through that pidfd, never to a process id.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvo::platforms::fixture {

class GuardedCores {
public:
    GuardedCores() = default;
    GuardedCores(const GuardedCores &) = delete;
    GuardedCores &operator=(const GuardedCores &) = delete;
    ~GuardedCores() {
        for (const Core &core : _cores) {
            ::close(core.pidfd);
        }
    }

    // Notes a core that the host was asked to guard, when it is a child of `parent` (the client,
    // which starts its cores itself: by default this process); anything else under that id is not
    // the client's core.
    void note(pid_t pid, pid_t parent = ::getpid()) {
        forgetEnded();
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            return;
        }
        const Stat stat = statOf(pid);
        if (stat.parent != parent) {
            ::close(pidfd);
            return;
        }
        std::error_code error;
        _cores.push_back({pidfd, pid, stat.startTime, std::filesystem::read_symlink(procPath(pid, "exe"), error).string(),
                          std::chrono::steady_clock::now()});
    }

    // How many of the noted cores still run (have not ended).
    [[nodiscard]] int running() const {
        int count = 0;
        for (const Core &core : _cores) {
            count += runs(core) ? 1 : 0;
        }
        return count;
    }

    // Kills the newest noted core that still runs, as a crash would; whether there was one.
    bool killNewest() {
        for (auto core = _cores.rbegin(); core != _cores.rend(); ++core) {
            if (runs(*core)) {
                return ::syscall(SYS_pidfd_send_signal, core->pidfd, SIGKILL, nullptr, 0) == 0;
            }
        }
        return false;
    }

    // A line for each noted core that still runs: its id, program, when it was noted, and what
    // /proc shows under its id now (state, parent, and whether the start time is still the core's).
    [[nodiscard]] std::vector<std::string> describe() const {
        std::vector<std::string> lines;
        const auto now = std::chrono::steady_clock::now();
        for (const Core &core : _cores) {
            if (!runs(core)) {
                continue;
            }
            const Stat stat = statOf(core.pid);
            const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - core.noted).count();
            lines.push_back("core pid=" + std::to_string(core.pid) + " exe=" + core.program + " noted " +
                            std::to_string(age) + " s ago; /proc state=" + std::string(1, stat.state) +
                            " parent=" + std::to_string(stat.parent) +
                            (stat.startTime == core.startTime ? " same process" : " another process"));
        }
        return lines;
    }

private:
    struct Core {
        int pidfd;
        pid_t pid;
        unsigned long long startTime; // clock ticks after boot, from /proc/<pid>/stat
        std::string program;
        std::chrono::steady_clock::time_point noted;
    };
    struct Stat {
        char state = '?';
        pid_t parent = 0;
        unsigned long long startTime = 0;
    };

    static std::string procPath(pid_t pid, const char *entry) {
        return "/proc/" + std::to_string(pid) + "/" + entry;
    }

    // The fields of /proc/<pid>/stat after the parenthesised program name: state (3), parent (4),
    // start time (22).
    static Stat statOf(pid_t pid) {
        std::ifstream in(procPath(pid, "stat"));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Stat stat;
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos ||
            std::sscanf(text.c_str() + close + 1, " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                        &stat.state, &stat.parent, &stat.startTime) != 3) {
            return {};
        }
        return stat;
    }

    // Closes the pidfds of cores that have ended, so that a long run holds only the live ones.
    void forgetEnded() {
        std::erase_if(_cores, [](const Core &core) {
            if (runs(core)) {
                return false;
            }
            ::close(core.pidfd);
            return true;
        });
    }

    // A pidfd reads as ready once its process has ended.
    static bool runs(const Core &core) {
        pollfd ended{core.pidfd, POLLIN, 0};
        return ::poll(&ended, 1, 0) == 0;
    }

    std::vector<Core> _cores;
};

} // namespace tarvo::platforms::fixture
