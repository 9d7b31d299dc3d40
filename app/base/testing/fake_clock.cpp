#include "base/testing/fake_clock.hpp"

#include "base/async/spawn.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace tarvo::testing {

struct FakeClock::State {
    struct Entry {
        Duration deadline;
        std::uint64_t order;
        std::optional<Duration> period;
        std::function<void()> callback;
    };
    Duration monotonic{0};
    // The wall clock read `wallAt` when the monotonic clock read `wallSetAt`.
    Instant wallAt;
    Duration wallSetAt{0};
    std::uint64_t nextId = 1;
    std::uint64_t nextOrder = 1;
    std::map<std::uint64_t, Entry> timers;

    // The due timer with the earliest deadline (ties: the one armed first). A deadline held at the
    // largest representable time is never due: time never gets there.
    std::optional<std::uint64_t> nextDue(Duration until) const {
        std::optional<std::uint64_t> best;
        for (const auto &[id, entry] : timers) {
            if (entry.deadline > until || entry.deadline == Duration::max()) {
                continue;
            }
            if (!best) {
                best = id;
                continue;
            }
            const auto &current = timers.at(*best);
            if (std::pair(entry.deadline, entry.order) < std::pair(current.deadline, current.order)) {
                best = id;
            }
        }
        return best;
    }
};

namespace {

// `delay` after `from`, held at the largest representable time.
Duration deadlineAfter(Duration from, Duration delay) {
    return from + std::clamp(delay, Duration::zero(), Duration::max() - from);
}

class FakeTimer final : public Timer {
public:
    FakeTimer(std::weak_ptr<FakeClock::State> state, std::uint64_t id)
        : _state(std::move(state)), _id(id) {}
    ~FakeTimer() override { cancel(); }

    void cancel() override {
        if (auto state = _state.lock()) {
            state->timers.erase(_id);
        }
    }
    [[nodiscard]] bool isActive() const override {
        const auto state = _state.lock();
        return state && state->timers.contains(_id);
    }

private:
    std::weak_ptr<FakeClock::State> _state;
    std::uint64_t _id;
};

std::unique_ptr<Timer> arm(const std::shared_ptr<FakeClock::State> &state, Duration delay,
                           std::optional<Duration> period, std::function<void()> callback) {
    const auto id = state->nextId++;
    state->timers.emplace(id, FakeClock::State::Entry{deadlineAfter(state->monotonic, delay),
                                                      state->nextOrder++, period,
                                                      std::move(callback)});
    return std::make_unique<FakeTimer>(state, id);
}

} // namespace

FakeClock::FakeClock(Instant start) : _state(std::make_shared<State>()) {
    _state->wallAt = start;
}

// Pending timers go first, while the clock still works: their sleeps fail (at once when the thread
// has no event loop), and whoever they resume may still use the clock.
FakeClock::~FakeClock() { std::exchange(_state->timers, {}).clear(); }

Instant FakeClock::now() const {
    return _state->wallAt + (_state->monotonic - _state->wallSetAt);
}

Duration FakeClock::monotonic() const { return _state->monotonic; }

std::unique_ptr<Timer> FakeClock::singleShot(Duration delay, std::function<void()> callback) {
    return arm(_state, delay, std::nullopt, std::move(callback));
}

std::unique_ptr<Timer> FakeClock::periodic(Duration period, std::function<void()> callback) {
    const auto step = std::max(period, Duration(1));
    return arm(_state, step, step, std::move(callback));
}

void FakeClock::advance(Duration by) {
    const auto state = _state;
    const auto target = deadlineAfter(state->monotonic, by);
    while (const auto id = state->nextDue(target)) {
        auto &entry = state->timers.at(*id);
        state->monotonic = entry.deadline;
        auto callback = entry.callback;
        if (entry.period) {
            entry.deadline = deadlineAfter(entry.deadline, *entry.period);
            entry.order = state->nextOrder++;
        } else {
            state->timers.erase(*id);
        }
        async::invokeReportingErrors(callback); // as the real clock does
    }
    state->monotonic = target;
}

void FakeClock::setWallTime(Instant instant) {
    _state->wallAt = instant;
    _state->wallSetAt = _state->monotonic;
}

std::size_t FakeClock::activeTimers() const { return _state->timers.size(); }

std::optional<Duration> FakeClock::untilNextTimer() const {
    const auto next = _state->nextDue(Duration::max());
    return next ? std::optional(_state->timers.at(*next).deadline - _state->monotonic) : std::nullopt;
}

} // namespace tarvo::testing
