#pragma once
// The signals with which a session ends a program (SIGTERM, SIGHUP) turned into a normal end of
// the event loop, so the host restores the proxy settings on the way out as on any other end.

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace tarvo::host {

class SessionEndSignals {
public:
    // `onEnd` runs on the event loop, once for each signal that arrived.
    explicit SessionEndSignals(std::function<void()> onEnd);
    ~SessionEndSignals();  // the signals' default actions come back
    SessionEndSignals(const SessionEndSignals&) = delete;
    SessionEndSignals& operator=(const SessionEndSignals&) = delete;

    // False when the signals cannot be caught (they then end the host at once, as before).
    bool start();

private:
    void _drain();

    std::function<void()> _onEnd;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace tarvo::host
