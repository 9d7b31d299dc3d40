#include "time/clock.hpp"

#include "async/future.hpp"

#include <optional>

namespace tarvo {

namespace {

// A pending wake-up. The timer's callback (and the token's handler) hold the only producers of
// `woken`, so a clock that goes away with the timer pending fails the sleep instead of leaving it
// hanging.
struct WakeUp {
    std::unique_ptr<Timer> timer;
    async::CancelRegistration registration;
    async::Future<void> woken;
};

WakeUp arm(Clock &clock, Duration delay, const std::optional<async::CancellationToken> &token) {
    async::Promise<void> done;
    WakeUp wakeUp{clock.singleShot(delay, [done] { done.complete(); }), {}, done.future()};
    if (token) {
        wakeUp.registration = token->onCancel([done, cancelled = *token] { done.fail(cancelled.error()); });
    }
    return wakeUp;
}

} // namespace

QCoro::Task<void> sleep(Clock &clock, Duration delay) {
    const auto wakeUp = arm(clock, delay, std::nullopt);
    co_await wakeUp.woken;
}

QCoro::Task<void> sleep(Clock &clock, Duration delay, async::CancellationToken token) {
    token.throwIfCancelled();
    const auto wakeUp = arm(clock, delay, token);
    co_await wakeUp.woken;
}

} // namespace tarvo
