#include "platforms/process/process_tree.hpp"

#ifdef _WIN32
#include "platforms/process/windows_job.hpp"
#else
#include <csignal>

#include <sys/types.h>
#include <unistd.h>
#endif

namespace tarvo::platforms {

#ifdef _WIN32

struct ProcessTree::Native {
    WindowsJob job;
    DWORD processId = 0;
};

ProcessTree::ProcessTree() : _native(std::make_unique<Native>()) {}
ProcessTree::~ProcessTree() = default;

void ProcessTree::prepare(QProcess &process) {
    process.setCreateProcessArgumentsModifier([native = _native.get()](QProcess::CreateProcessArguments *args) {
        args->startupInfo = native->job.startupInfoFor(*args->startupInfo);
        args->flags |= native->job.creationFlags();
    });
}

void ProcessTree::started(const QProcess &process) {
    _native->processId = static_cast<DWORD>(process.processId());
}

void ProcessTree::requestTermination(QProcess &process) {
    if (_native->processId == 0 || !sendConsoleBreak(_native->processId)) {
        process.terminate();
    }
}

void ProcessTree::kill(QProcess &process) {
    if (!_native->job.terminate()) {
        process.kill();
    }
}

#else

struct ProcessTree::Native {
    pid_t group = 0;
};

ProcessTree::ProcessTree() : _native(std::make_unique<Native>()) {}

// As a Windows job closing: what the child started and left behind ends with the tree. The
// group's id cannot be taken by another group while one of its processes still runs.
ProcessTree::~ProcessTree() {
    if (_native->group > 0) {
        ::kill(-_native->group, SIGKILL);
    }
}

void ProcessTree::prepare(QProcess &process) {
    // Runs in the forked child before exec; setpgid is async-signal-safe.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void ProcessTree::started(const QProcess &process) { _native->group = static_cast<pid_t>(process.processId()); }

void ProcessTree::requestTermination(QProcess &process) {
    if (_native->group <= 0 || ::kill(-_native->group, SIGTERM) != 0) {
        process.terminate();
    }
}

void ProcessTree::kill(QProcess &process) {
    // The group outlives its leader while grandchildren are left, so it is ended even then.
    if (_native->group <= 0 || ::kill(-_native->group, SIGKILL) != 0) {
        process.kill();
    }
}

#endif

} // namespace tarvo::platforms
