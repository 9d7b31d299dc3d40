#include "tarvo/plugins/xdg_open_url_opener.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace tarvo::plugins {
namespace {

// The executable for `program`: itself when it names a path, else the first match in PATH.
std::string resolveProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        if (!folder.empty()) {
            const std::string candidate = std::string(folder) + "/" + program;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (end == std::string_view::npos) {
            return {};
        }
        folders.remove_prefix(end + 1);
    }
}

// What the middle process tells about the program it started.
enum class Outcome : char { succeeded = 0, failed = 1, stillRunning = 2 };

// In the middle process (after fork, so only async-signal-safe calls): waits for `program` until
// `limit` passes and reports how it went.
Outcome awaitProgram(pid_t program, std::chrono::milliseconds limit) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long deadline = now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 + limit.count();
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(program, &status, WNOHANG);
        if (ended == program) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::succeeded : Outcome::failed;
        }
        if (ended < 0 && errno != EINTR) {
            return Outcome::failed;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec * 1000LL + now.tv_nsec / 1'000'000 >= deadline) {
            return Outcome::stillRunning;
        }
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

}  // namespace

XdgOpenUrlOpener::XdgOpenUrlOpener(std::string program, std::chrono::milliseconds exitLimit)
    : _program(std::move(program)), _exitLimit(exitLimit) {}

bool XdgOpenUrlOpener::open(const std::string& url) {
    std::string program = resolveProgram(_program);
    if (program.empty()) {
        return false;
    }
    std::string argument = url;
    char* const argv[] = {program.data(), argument.data(), nullptr};

    // The middle process reports the program's outcome through this pipe, then exits, so a
    // program still running at the limit is detached from us.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        const Outcome outcome = grandchild < 0 ? Outcome::failed : awaitProgram(grandchild, _exitLimit);
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], &outcome, sizeof outcome);
        ::_exit(0);
    }
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome = Outcome::failed;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &outcome, sizeof outcome);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return got == sizeof outcome && outcome != Outcome::failed;
}

std::unique_ptr<UrlOpener> makeSystemUrlOpener() {
    return std::make_unique<XdgOpenUrlOpener>();
}

}  // namespace tarvo::plugins
