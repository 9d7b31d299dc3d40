#pragma once
// One pending wait for the TUN adapter to become ready: answered "ready" as soon as a check
// finds it ready, with the last word read when the limit passes, "cancelled" when cancelled.

#include "tarvo/host/tun_readiness.hpp"

#include <cstdint>
#include <functional>

namespace tarvo::host {

// The interval of the readiness timer while a wait runs.
inline constexpr std::uint32_t kReadinessPollMs = 250;

// The timer that drives rechecks every kReadinessPollMs while a wait runs.
class ReadinessTimer {
public:
    virtual ~ReadinessTimer() = default;
    // False when the timer cannot be started (for example the window is gone).
    virtual bool Start() = 0;
    virtual void Stop() = 0;
};

// Milliseconds of a monotonic clock.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual std::uint64_t NowMs() = 0;
};

using ReadinessReply = std::function<void(TunReadiness)>;

class ReadinessWait {
public:
    ReadinessWait(ReadinessTables& tables, ReadinessTimer& timer, MonotonicClock& clock);
    ~ReadinessWait();  // answers a pending wait "cancelled"
    ReadinessWait(const ReadinessWait&) = delete;
    ReadinessWait& operator=(const ReadinessWait&) = delete;

    // Cancels an earlier wait, then answers at once when ready, else starts the timer.
    void WaitForReady(std::uint32_t limitMs, ReadinessReply reply);
    // On every timer tick and network change: answers when ready or when the limit passed.
    void Recheck();
    void CancelWait();
    bool Waiting() const { return static_cast<bool>(_pending); }

private:
    void Complete(TunReadiness readiness);

    ReadinessTables& _tables;
    ReadinessTimer& _timer;
    MonotonicClock& _clock;
    std::uint64_t _deadline = 0;
    ReadinessReply _pending;
};

}  // namespace tarvo::host
