#pragma once

#include "base/async/future.hpp"

#include <QCoro/QCoroTask>

#include <optional>

namespace tarvo::app {

// Starts `task`, remembers it in `slot` for callers that join it, and waits for it. The task
// clears the slot as it ends; one that ended at once is not remembered at all. `slot` must outlive
// the start, not the wait.
template <typename T>
[[nodiscard]] QCoro::Task<T> runRemembered(std::optional<async::Future<T>> &slot, QCoro::Task<T> task) {
    const async::Future<T> running = async::share(std::move(task));
    if (!running.isSettled()) {
        slot = running;
    }
    co_return co_await running;
}

} // namespace tarvo::app
