#pragma once

#include "base/async/future.hpp"
#include "base/errors/app_exception.hpp"
#include "base/time/clock.hpp"

#include <QCoro/QCoroTask>

namespace tarvo::async {

// Waits for `task` at most `limit`; then fails with TimeoutException. The task itself keeps
// running (cancel it through its own token when it must stop). Bind the task to a name first and
// pass it moved: GCC 12 destroys a temporary written inside the co_await twice.
template <typename T>
[[nodiscard]] QCoro::Task<T> withTimeout(Clock &clock, Duration limit, QCoro::Task<T> task) {
    Promise<T> race;
    forwardTo(std::move(task), race);
    const auto timer = clock.singleShot(
        limit, [race] { race.fail(std::make_exception_ptr(TimeoutException())); });
    co_return co_await race.future();
}

} // namespace tarvo::async
