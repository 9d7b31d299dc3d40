#include "time/clock.hpp"

#include "async/future.hpp"

namespace tarvo {

QCoro::Task<void> sleep(Clock &clock, Duration delay) {
    async::Promise<void> done;
    const auto timer = clock.singleShot(delay, [done] { done.complete(); });
    co_await done.future();
}

QCoro::Task<void> sleep(Clock &clock, Duration delay, async::CancellationToken token) {
    token.throwIfCancelled();
    async::Promise<void> done;
    const auto timer = clock.singleShot(delay, [done] { done.complete(); });
    const auto registration = token.onCancel([done, token] { done.fail(token.error()); });
    co_await done.future();
}

} // namespace tarvo
