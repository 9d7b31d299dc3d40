/*
 * Runs one readiness wait at a time. WaitForReady checks once and, if the adapter is not ready,
 * leaves the timer to drive Recheck until it is ready or the deadline passes. Every ending goes
 * through Complete.
 */
#include "tarvo/host/readiness_wait.hpp"

#include <utility>

namespace tarvo::host {

ReadinessWait::ReadinessWait(ReadinessTables& tables, ReadinessTimer& timer, MonotonicClock& clock)
    : _tables(tables), _timer(timer), _clock(clock) {}

ReadinessWait::~ReadinessWait() {
    CancelWait();
}

void ReadinessWait::WaitForReady(std::uint32_t limitMs, ReadinessReply reply) {
    CancelWait();
    _pending = std::move(reply);
    _deadline = _clock.NowMs() + limitMs;
    if (QueryTunReadiness(_tables) == TunReadiness::ready) {
        Complete(TunReadiness::ready);
        return;
    }
    if (!_timer.Start()) {
        Complete(TunReadiness::checkFailed);
    }
}

void ReadinessWait::Recheck() {
    if (!_pending) {
        return;
    }
    const TunReadiness readiness = QueryTunReadiness(_tables);
    // A time-out answers with the last word read, not with a word of its own.
    if (readiness == TunReadiness::ready || _clock.NowMs() >= _deadline) {
        Complete(readiness);
    }
}

void ReadinessWait::CancelWait() {
    _timer.Stop();
    if (_pending) {
        Complete(TunReadiness::cancelled);
    }
}

// Needs a pending reply. The reply is taken out before it is called, so one that starts a new wait
// does not have that wait erased.
void ReadinessWait::Complete(TunReadiness readiness) {
    _timer.Stop();
    _deadline = 0;
    ReadinessReply reply = std::exchange(_pending, nullptr);
    reply(readiness);
}

}  // namespace tarvo::host
