#include "base/time/clock.hpp"

#include "base/async/future.hpp"

#include <memory>
#include <optional>

namespace tarvo {

namespace {

// A pending wake-up. The timer's callback holds the only producer of `woken`, so a clock that goes
// away with the timer pending fails the sleep instead of leaving it hanging; the token's handler
// reaches the producer only while the timer still holds it.
struct WakeUp {
    std::unique_ptr<Timer> timer;
    async::CancelRegistration registration;
    async::Future<void> woken;
};

WakeUp arm(Clock &clock, Duration delay, const std::optional<async::CancellationToken> &token) {
    const auto done = std::make_shared<async::Promise<void>>();
    WakeUp wakeUp{clock.singleShot(delay, [done] { done->complete(); }), {}, done->future()};
    if (token) {
        wakeUp.registration = token->onCancel([weak = std::weak_ptr(done), cancelled = *token] {
            if (const auto producer = weak.lock()) {
                producer->fail(cancelled.error());
            }
        });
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
