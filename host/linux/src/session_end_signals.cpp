/*
 * Carries termination signals from the handler, where hardly any function may be called, to the
 * event loop, where ordinary code may run. The handler writes a byte to one end of a socket pair,
 * and a notifier on the other end has the bytes read and the callback run.
 */
#include "session_end_signals.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

namespace tarvo::host {
namespace {

constexpr int kSessionEndSignals[] = {SIGTERM, SIGHUP};

// The two ends of the pipe from the signal handler to the event loop; one set per process.
int gSignalSockets[2] = {-1, -1};

// Only writes one byte: all a signal handler may safely do.
void OnSignal(int) {
    // The handler can interrupt code that is about to look at errno, so the write must not change
    // it.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalSockets[0], &byte, 1);
    errno = saved;
}

}  // namespace

SessionEndSignals::SessionEndSignals(std::function<void()> onEnd) : _onEnd(std::move(onEnd)) {}

SessionEndSignals::~SessionEndSignals() {
    // An object that never started owns neither the handlers nor the sockets, which may belong to
    // another one.
    if (!_notifier) {
        return;
    }
    // Default actions return before the sockets close, so no later signal runs the handler on a
    // closed descriptor.
    for (const int signal : kSessionEndSignals) {
        std::signal(signal, SIG_DFL);
    }
    _notifier.reset();
    for (int& descriptor : gSignalSockets) {
        ::close(descriptor);
        descriptor = -1;
    }
}

bool SessionEndSignals::start() {
    if (_notifier) {
        return true;
    }
    // A descriptor already set means another object in this process is catching the signals, and
    // the pair is not shared.
    if (gSignalSockets[0] >= 0 ||
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalSockets) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSessionEndSignals) {
        sigaction(signal, &action, nullptr);
    }
    _notifier = std::make_unique<QSocketNotifier>(gSignalSockets[1], QSocketNotifier::Read);
    QObject::connect(_notifier.get(), &QSocketNotifier::activated, [this] { _drain(); });
    return true;
}

void SessionEndSignals::_drain() {
    char bytes[16];
    ssize_t received = 0;
    while ((received = ::read(gSignalSockets[1], bytes, sizeof(bytes))) > 0) {
        for (ssize_t i = 0; i < received; ++i) {
            _onEnd();
        }
    }
}

}  // namespace tarvo::host
